#include "fastengine/adaptive_propagator.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>

#include "evolution/adaptive_propagator_ref.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/hierarchy_equations.hpp"

namespace fastengine {

namespace {

// The part [begin, end) of n items that thread t of a team of `team` takes.
struct share {
  std::int32_t begin, end;
};
share share_of(std::int32_t n, int t, int team) {
  const std::int64_t b = static_cast<std::int64_t>(n) * t / team;
  const std::int64_t e = static_cast<std::int64_t>(n) * (t + 1) / team;
  return {static_cast<std::int32_t>(b), static_cast<std::int32_t>(e)};
}

std::uint64_t offset(std::int32_t e) { return 8 * static_cast<std::uint64_t>(e + 1); }

}  // namespace

std::uint64_t adaptive_vector_bytes(std::int32_t Jmax, std::int32_t n_regular) {
  const std::uint64_t elements = static_cast<std::uint64_t>(std::max(n_regular + 1, 0));
  const std::uint64_t links = elements * 2 * (static_cast<std::uint64_t>(Jmax) + 1) * sizeof(std::int32_t);
  const std::uint64_t per_element = elements * (2 + static_cast<std::uint64_t>(Jmax)) * sizeof(double);
  return links + per_element + 3 * evolution::slot_extent(n_regular) * 8 * sizeof(double);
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
  choose_teams(threads);
  choose_kernel(set);
}

void adaptive_propagator::choose_kernel(instruction_set set) {
  const auto* program = dynamic_cast<const evolution::program_equations*>(&equations());
  if (!program) return;
  tables_ = make_kernel_tables(program->system());
  kernel_ = make_kernel(tables_, set);
  const std::uint64_t n = 8 * evolution::slot_extent(program->n_regular());
  for (auto* b : {&split_[0], &split_[1], &out_}) {
    *b = textout::array<double>(n);
    b->fill(0.0);
  }
  vector_ = true;
}

void adaptive_propagator::mirror(int i, std::int32_t e0, std::int32_t e1) {
  const double* y = stage_input(i);
  double* s = split_[i % 2].data();
  for (std::int32_t e = e0; e < e1; ++e) {
    const std::uint64_t o = offset(e);
    for (int q = 0; q < 4; ++q) {
      s[o + q] = y[o + 2 * q];
      s[o + 4 + q] = y[o + 2 * q + 1];
    }
  }
}

void adaptive_propagator::vector_derivatives(int i, std::int32_t e0, std::int32_t e1) {
  kernel_.derivative(tables_, e0, e1, split_[i % 2].data(), out_.data());
  const double* d = out_.data();
  double* k = stage_values(i);
  for (std::int32_t e = e0; e < e1; ++e) {
    const std::uint64_t o = offset(e);
    for (int q = 0; q < 4; ++q) {
      k[o + 2 * q] = d[o + q];
      k[o + 2 * q + 1] = d[o + 4 + q];
    }
  }
}

void adaptive_propagator::choose_teams(int threads) {
  max_team_ = threads > 0 ? threads : std::max(1, std::min(omp_get_max_threads(), element_count() / 4));
  if (threads == 0 && max_team_ > 1) policy_ = std::make_unique<team_size_tuner>(max_team_);
}

int adaptive_propagator::team() { return policy_ ? policy_->next() : max_team_; }

void adaptive_propagator::record(int team, double seconds) {
  if (policy_) policy_->record(team, seconds);
}

evolution::adaptive_stepping::attempt_result adaptive_propagator::load(
    const evolution::hierarchy_state& state) {
  copy_in(state);
  attempt_result r;
#pragma omp parallel num_threads(max_team_)
  {
    evolution::set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    const int team = omp_get_num_threads();
    attempt_result mine;
    const share e = share_of(element_count(), t, team);
    load_elements(e.begin, e.end, mine);
#pragma omp critical(adaptive_propagator_reduce)
    r.add(mine);
  }
  return r;
}

evolution::adaptive_stepping::attempt_result adaptive_propagator::attempt(
    const evolution::lawson_dp54::step_coefficients& c) {
  attempt_result r;
  const auto start = std::chrono::steady_clock::now();
  int ran = 1;
#pragma omp parallel num_threads(team())
  {
    evolution::set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    const int team = omp_get_num_threads();
    if (t == 0) ran = team;
    attempt_result mine;
    const share g = share_of(group_count(), t, team);
    const share e = share_of(element_count(), t, team);
    damping_sweep(c, g.begin, g.end);
#pragma omp barrier
    first_stage_sweep(c, e.begin, e.end);
    if (vector_) mirror(2, e.begin, e.end);
    for (int i = 2; i <= evolution::lawson_dp54::stages; ++i) {
#pragma omp barrier
      if (vector_) {
        vector_derivatives(i, e.begin, e.end);
        stage_finish_sweep(c, i, e.begin, e.end, mine);
        if (i < evolution::lawson_dp54::stages) mirror(i + 1, e.begin, e.end);
      } else {
        stage_sweep(c, i, e.begin, e.end, mine);
      }
    }
#pragma omp critical(adaptive_propagator_reduce)
    r.add(mine);
  }
  record(ran, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return r;
}

std::unique_ptr<evolution::adaptive_stepping> make_adaptive(
    std::shared_ptr<const evolution::hierarchy_equations> equations, double ST,
    const evolution::adaptive_options& options, bool reference, int threads) {
  if (reference)
    return std::make_unique<evolution::adaptive_propagator_ref>(std::move(equations), ST, options);
  return std::make_unique<adaptive_propagator>(std::move(equations), ST, options, threads);
}

}  // namespace fastengine
