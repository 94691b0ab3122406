/*
 * Tries the error-controlled integrator's steps on a team of OpenMP threads, each with its own
 * contiguous share of elements and damping groups. load fills the working buffers from a state,
 * attempt tries one step from them, and accepted swaps buffers so that the tried state starts the
 * next attempt. Setup picks either the vector kernel on split-layout buffers or the base class's
 * element sweeps, and vector_ tells the three which path to take. Barriers separate the stages,
 * because a stage reads what other threads wrote in the one before.
 */
#include "fastengine/adaptive_propagator.hpp"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>

#include "evolution/adaptive_propagator_ref.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/hierarchy_equations.hpp"

namespace fastengine {

namespace ld = evolution::lawson_dp54;

namespace {

// The part [begin, end) of n items that thread t of a team of `team` takes.
struct share {
  std::int32_t begin, end;
};
// The end of one share is the same expression as the begin of the next, so the shares cover [0, n)
// without gap or overlap: 10 items on 3 threads give [0, 3), [3, 6) and [6, 10). With fewer items
// than threads some shares are empty. The product is taken in 64 bits because n * team can exceed
// 32.
share share_of(std::int32_t n, int t, int team) {
  const std::int64_t b = static_cast<std::int64_t>(n) * t / team;
  const std::int64_t e = static_cast<std::int64_t>(n) * (t + 1) / team;
  return {static_cast<std::int32_t>(b), static_cast<std::int32_t>(e)};
}

// Where element e's 8 doubles start. Slot 0 of a buffer is the zero slot, so element 0 starts at 8
// and element 1 at 16.
std::uint64_t offset(std::int32_t e) { return 8 * static_cast<std::uint64_t>(e + 1); }

}  // namespace

// All factors are widened to 64 bits before they are multiplied, and n_regular below -1 counts as
// no elements. With Jmax = 3 an element takes 32 bytes of links, 40 of per-element table values
// and 20 of damping and group, besides its slots and factors.
std::uint64_t adaptive_vector_bytes(std::int32_t Jmax, std::int32_t n_regular) {
  const std::uint64_t elements = static_cast<std::uint64_t>(std::max(n_regular + 1, 0));
  const std::uint64_t links = elements * 2 * (static_cast<std::uint64_t>(Jmax) + 1) * sizeof(std::int32_t);
  const std::uint64_t per_element = elements * (2 + static_cast<std::uint64_t>(Jmax)) * sizeof(double);
  constexpr std::uint64_t buffers = 3 + ld::stages + 1;  // x, two stage states, K_0 .. K_7
  const std::uint64_t damping = elements * (2 * sizeof(double) + sizeof(std::int32_t));
  const std::uint64_t factors = 2 * elements * ld::factors_per_group * sizeof(double);
  return links + per_element + buffers * evolution::slot_extent(n_regular) * 8 * sizeof(double) +
         damping + factors;
}

adaptive_propagator::adaptive_propagator(const evolution::hierarchy_equations& equations,
                                         double ST, evolution::adaptive_options options,
                                         int threads, instruction_set set)
    : adaptive_stepping(equations, ST, options) {
  choose_teams(threads);
  choose_kernel(set);
}

adaptive_propagator::adaptive_propagator(
    std::shared_ptr<const evolution::hierarchy_equations> equations, double ST,
    evolution::adaptive_options options, int threads, instruction_set set)
    : adaptive_stepping(std::move(equations), ST, options) {
  // The pointer has been moved into the base class by now, so the setup reads the equations
  // through the base's equations() and not through the parameter.
  choose_teams(threads);
  choose_kernel(set);
}

void adaptive_propagator::choose_kernel(instruction_set set) {
  const auto* program = dynamic_cast<const evolution::program_equations*>(&equations());
  // Other equations keep vector_ false and allocate no split buffers; load and attempt then use
  // the base class's element code.
  if (!program) return;
  tables_ = make_kernel_tables(program->system());
  kernel_ = make_lawson_kernel(tables_, set);
  const std::uint64_t n = 8 * evolution::slot_extent(program->n_regular());
  // The fill matters beyond a clean start: load writes from offset 8 on, so the zero slot in front
  // gets its zeros here. Every buffer that accepted may swap into x_ needs them.
  const auto zeroed = [n](textout::array<double>& b) {
    b = textout::array<double>(n);
    b.fill(0.0);
  };
  zeroed(x_);
  buffers_.x = x_.data();
  for (int i = 0; i < 2; ++i) {
    zeroed(y_[i]);
    buffers_.y[i] = y_[i].data();
  }
  for (int j = 1; j <= ld::stages; ++j) {
    zeroed(K_[j]);
    buffers_.K[j] = K_[j].data();
  }
  first_error_ = textout::array<double>(8);
  first_error_.fill(0.0);
  buffers_.first_error = first_error_.data();
  const std::int32_t elements = element_count();
  damping_ = textout::array<double>(2 * static_cast<std::uint64_t>(elements));
  group_ = textout::array<std::int32_t>(static_cast<std::uint64_t>(elements));
  for (std::int32_t e = 0; e < elements; ++e) {
    const std::complex<double> d = equations().damping(e);
    damping_[2 * static_cast<std::uint64_t>(e)] = d.real();
    damping_[2 * static_cast<std::uint64_t>(e) + 1] = d.imag();
    group_[static_cast<std::uint64_t>(e)] = groups().group_of(e);
  }
  for (kept_factors& k : kept_)
    k.values = textout::array<double>(static_cast<std::uint64_t>(group_count()) * ld::factors_per_group);
  // Set last, once all the buffers and pointers the vector path uses are in place.
  vector_ = true;
}

void adaptive_propagator::choose_teams(int threads) {
  // With a default of 16 threads, 40 elements give teams of up to 10, and 3 elements give 0,
  // raised to 1. A tuner is made only for threads = 0 and when there is more than one size to
  // choose from.
  max_team_ = threads > 0 ? threads : std::max(1, std::min(omp_get_max_threads(), element_count() / 4));
  if (threads == 0 && max_team_ > 1) policy_ = std::make_unique<team_size_tuner>(max_team_);
}

// A new chunk starts when the last one is used up. Only record lowers the count of attempts left,
// so asking again before the attempt is recorded gives the same team and does not advance the
// tuner.
int adaptive_propagator::team() {
  if (!policy_) return max_team_;
  if (chunk_.left == 0) chunk_ = {policy_->next(), chunk_attempts, 0, 0.0};
  return chunk_.team;
}

void adaptive_propagator::record(int team, double seconds) {
  if (!policy_) return;
  // The first attempt of a chunk brings each thread's elements into its
  // cache (a team of another size splits them differently): the chunk is
  // timed by the others.
  if (chunk_.left < chunk_attempts) {
    // With 8 attempts per chunk, left is 8 on the first, which is skipped, and 7 down to 1 on the
    // others, so the mean is over 7 times.
    chunk_.seconds += seconds;
    ++chunk_.timed;
  }
  if (--chunk_.left == 0) policy_->record(team, chunk_.seconds / chunk_.timed);
}

void adaptive_propagator::accepted() {
  if (!vector_) return;
  // With 7 stages the new state Y_7 lies in y_[1] and becomes x, while the old x becomes scratch.
  // K_7 was evaluated at that state, so it serves as the next step's K_1 and saves an evaluation.
  // The kernel's pointers must follow the swapped arrays.
  std::swap(x_, y_[ld::stages % 2]);
  std::swap(K_[1], K_[ld::stages]);
  buffers_.x = x_.data();
  buffers_.y[ld::stages % 2] = y_[ld::stages % 2].data();
  buffers_.K[1] = K_[1].data();
  buffers_.K[ld::stages] = K_[ld::stages].data();
}

evolution::adaptive_stepping::attempt_result adaptive_propagator::load(
    const evolution::hierarchy_state& state) {
  // Loading runs on the largest team and outside the tuner's timing, so it does not disturb the
  // current chunk.
  copy_in(state);
  attempt_result r;
  lawson_elements d;
  d.damping = damping_.data();
  d.group = group_.data();
#pragma omp parallel num_threads(max_team_)
  {
    // The floating-point mode belongs to each thread, so it is set inside the region on every
    // member.
    evolution::set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    const int team = omp_get_num_threads();
    attempt_result mine;
    const share e = share_of(element_count(), t, team);
    if (vector_) {
      // x in the split layout, then K_1 once every neighbour is there.
      const double* in = state.reals();
      for (std::int32_t el = e.begin; el < e.end; ++el) {
        const std::uint64_t o = offset(el);
        for (int q = 0; q < 4; ++q) {
          // The state interleaves real and imaginary parts. For element 0, doubles 8, 10, 12, 14
          // go to 8 .. 11 and doubles 9, 11, 13, 15 go to 12 .. 15.
          x_[o + q] = in[o + 2 * q];
          x_[o + 4 + q] = in[o + 2 * q + 1];
        }
      }
#pragma omp barrier
      kernel_.load(tables_, d, e.begin, e.end, buffers_, mine.new_state, mine.error);
    } else {
      load_elements(e.begin, e.end, mine);
    }
#pragma omp critical(adaptive_propagator_reduce)
    // Each thread gathers its own result and adds it once under the lock, so the sweeps themselves
    // share no result.
    r.add(mine);
  }
  return r;
}

// One attempt on a team of the tuner's size, timed for the tuner: body(t,
// team, mine) runs on every thread t, and the threads' results are combined.
template <class Body>
evolution::adaptive_stepping::attempt_result adaptive_propagator::on_timed_team(Body&& body) {
  attempt_result r;
  const auto start = std::chrono::steady_clock::now();
  int ran = 1;
#pragma omp parallel num_threads(team())
  {
    evolution::set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    const int team = omp_get_num_threads();
    // The runtime may give fewer threads than asked for, so the time is recorded against the size
    // that ran. One thread alone writes it, which avoids a race.
    if (t == 0) ran = team;
    attempt_result mine;
    body(t, team, mine);
#pragma omp critical(adaptive_propagator_reduce)
    r.add(mine);
  }
  record(ran, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return r;
}

evolution::adaptive_stepping::attempt_result adaptive_propagator::plain_attempt(
    const evolution::lawson_dp54::step_coefficients& c) {
  return on_timed_team([&](int t, int team, attempt_result& mine) {
    const share g = share_of(group_count(), t, team);
    const share e = share_of(element_count(), t, team);
    // The shares of groups and of elements are cut independently, so an element's group may be
    // another thread's work; the barrier that follows makes all factors ready.
    damping_sweep(c, g.begin, g.end);
#pragma omp barrier
    first_stage_sweep(c, e.begin, e.end);
    for (int i = 2; i <= ld::stages; ++i) {
#pragma omp barrier
      stage_sweep(c, i, e.begin, e.end, mine);
    }
  });
}

evolution::adaptive_stepping::attempt_result adaptive_propagator::attempt(
    const evolution::lawson_dp54::step_coefficients& c) {
  if (!vector_) return plain_attempt(c);
  // The factors of this step size if they are kept, or the older of the
  // two sets to be overwritten with them.
  const auto same = [&c](const kept_factors& k) {
    return k.valid && std::bit_cast<std::uint64_t>(k.h) == std::bit_cast<std::uint64_t>(c.h);
  };
  // For steps a, b, a: a fills set 1, b fills set 0, and the second a finds set 1 still kept. The
  // sizes are compared bit by bit, so factors are reused for exactly the same step only.
  int slot = same(kept_[last_kept_]) ? last_kept_ : 1 - last_kept_;
  const bool compute = !same(kept_[slot]);
  if (compute) {
    // The set stays invalid while the team overwrites it and is marked valid after the region has
    // ended.
    kept_[slot].valid = false;
    kept_[slot].h = c.h;
  } else {
    ++factor_reuses_;
  }
  last_kept_ = slot;
  double* factors = kept_[slot].values.data();
  buffers_.new_state = new_state_buffer();
  lawson_elements d;
  d.damping = damping_.data();
  d.group = group_.data();
  d.factors = factors;

  const attempt_result r = on_timed_team([&](int t, int team, attempt_result& mine) {
    const share e = share_of(element_count(), t, team);
    // Every thread sees the same value of compute, so either all of them meet the barrier in this
    // branch or none does.
    if (compute) {
      const share g = share_of(group_count(), t, team);
      for (std::int32_t q = g.begin; q < g.end; ++q)
        ld::damping_factors(groups().value(q), c,
                            factors + ld::factors_per_group * static_cast<std::uint64_t>(q));
#pragma omp barrier
    }
    kernel_.first(d, c, e.begin, e.end, buffers_);
    for (int i = 2; i <= ld::stages; ++i) {
#pragma omp barrier
      kernel_.stage(tables_, d, c, i, e.begin, e.end, buffers_, mine.new_state, mine.error);
    }
    // Element 0 against its own entries, as the plain form holds it (x, Y_7
    // and the error in the same split order of their 8 doubles).
    if (e.begin == 0 && e.end > 0 && options().hold_observables)
      mine.observables = ld::relative_error(first_error_.data(), buffers_.x + 8,
                                            buffers_.y[ld::stages % 2] + 8, options().observable_floor);
  });
  kept_[slot].valid = true;
  return r;
}

std::unique_ptr<evolution::adaptive_stepping> make_adaptive(
    std::shared_ptr<const evolution::hierarchy_equations> equations, double ST,
    const evolution::adaptive_options& options, bool reference, int threads) {
  // The plain form takes no thread count, so threads has an effect on the fast form only.
  if (reference)
    return std::make_unique<evolution::adaptive_propagator_ref>(std::move(equations), ST, options);
  return std::make_unique<adaptive_propagator>(std::move(equations), ST, options, threads);
}

}  // namespace fastengine
