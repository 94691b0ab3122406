#include "evolution/fast_propagator.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>

#include "evolution/fpmode.hpp"

namespace evolution {

namespace {

textout::array<double> zeroed_buffer(std::int32_t n_regular) {
  textout::array<double> a(slot_extent(n_regular) * 8);
  a.fill(0.0);
  return a;
}

}  // namespace

void block_of(std::int32_t elements, int team, int t, std::int32_t& lo, std::int32_t& hi) {
  const std::int32_t base = elements / team;
  const std::int32_t extra = elements % team;
  lo = t * base + std::min<std::int32_t>(t, extra);
  hi = lo + base + (t < extra ? 1 : 0);
}

const fast_propagator::team_plan& fast_propagator::plan_of_blocks(int team) {
  if (plans_.size() <= static_cast<std::size_t>(team)) plans_.resize(team + 1);
  team_plan& plan = plans_[static_cast<std::size_t>(team)];
  if (!plan.prefetch.empty() || team == 0) return plan;

  const std::int32_t elements = tables_.n_regular + 1;
  std::vector<int> owner(static_cast<std::size_t>(elements < 0 ? 0 : elements));
  for (int t = 0; t < team; ++t) {
    std::int32_t lo, hi;
    block_of(elements, team, t, lo, hi);
    for (std::int32_t e = lo; e < hi; ++e) owner[static_cast<std::size_t>(e)] = t;
    plan.prefetch.push_back(fast::make_prefetch_plan(tables_, lo, hi));
  }
  // Thread t reads the slots its plan fetches from other blocks, and its
  // slots are read by the threads whose plans fetch them: it waits for both.
  std::vector<std::vector<char>> linked(static_cast<std::size_t>(team),
                                        std::vector<char>(static_cast<std::size_t>(team), 0));
  for (int a = 0; a < team; ++a) {
    for (const std::int32_t offset : plan.prefetch[static_cast<std::size_t>(a)].reads) {
      const int b = owner[static_cast<std::size_t>(offset / 8 - 1)];
      linked[a][b] = linked[b][a] = 1;
    }
  }
  plan.neighbours.resize(static_cast<std::size_t>(team));
  for (int a = 0; a < team; ++a)
    for (int b = 0; b < team; ++b)
      if (linked[a][b]) plan.neighbours[a].push_back(b);
  return plan;
}

fast_propagator::fast_propagator(const hierarchy_system& system, int threads,
                                 fast::instruction_set set)
    : fast_propagator(system, threads > 0 ? threads : omp_get_max_threads(),
                      threads > 0 ? nullptr
                                  : std::make_unique<team_size_tuner>(omp_get_max_threads()),
                      set) {}

fast_propagator::fast_propagator(const hierarchy_system& system, int max_threads,
                                 std::unique_ptr<team_size_policy> policy,
                                 fast::instruction_set set)
    : tables_(fast::make_kernel_tables(system)),
      kernel_(fast::make_kernel(tables_, set)),
      max_threads_(max_threads < 1 ? 1 : max_threads),
      policy_(std::move(policy)),
      sync_(max_threads_),
      y_(zeroed_buffer(system.table.n_regular)),
      trial_a_(zeroed_buffer(system.table.n_regular)),
      trial_b_(zeroed_buffer(system.table.n_regular)),
      k1_(zeroed_buffer(system.table.n_regular)),
      k23_(zeroed_buffer(system.table.n_regular)) {}

void fast_propagator::run_chunk(std::int32_t steps, int team_wanted) {
  const fast::stage_buffers buffers{y_.data(), trial_a_.data(), trial_b_.data(), k1_.data(),
                                    k23_.data()};
  int team = 1;
  const team_plan* plan = nullptr;
  const auto start = std::chrono::steady_clock::now();

#pragma omp parallel num_threads(team_wanted)
  {
#pragma omp single
    {
      // The runtime may give a smaller team than asked for.
      team = omp_get_num_threads();
      plan = &plan_of_blocks(team);
      sync_.reset(plan->neighbours);
    }
    // (the implicit barrier of single publishes the team size, the plan and
    // the reset)
    set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    const fast::prefetch_plan& mine = plan->prefetch[static_cast<std::size_t>(t)];
    std::uint32_t phase = 0;
    for (std::int32_t s = 0; s < steps; ++s) {
      for (int stage = 1; stage <= 4; ++stage) {
        kernel_.stage(tables_, stage, mine, buffers);
        // Neighbours that finish this stage may start the next one, which
        // reads this stage's results and overwrites the buffer read in it.
        sync_.finish_phase(t, ++phase);
      }
    }
  }

  if (policy_) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    policy_->record(team, took.count() / steps);
  }
}

void fast_propagator::advance(hierarchy_state& state, std::int32_t steps,
                              std::int32_t& step_count) {
  // The buffers' layout does not depend on the team, so chunks of different
  // team sizes continue one another.
  fast::to_split(state, y_.data());
  for (std::int32_t done = 0; done < steps;) {
    const std::int32_t n = std::min(chunk_steps, steps - done);
    const int team = policy_ ? std::min(policy_->next(), max_threads_) : max_threads_;
    run_chunk(n, team < 1 ? 1 : team);
    done += n;
  }
  fast::from_split(y_.data(), state);
  step_count += steps;
}

}  // namespace evolution
