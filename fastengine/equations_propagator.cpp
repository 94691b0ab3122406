/*
 * Advances a hierarchy state by fixed Runge-Kutta steps on a team of threads. The constructor
 * builds the tables, picks the kernel and bounds the team size; advance then works on a split copy
 * of the state, chunk by chunk. The scheduler calls back into work and read_ready, which find the
 * tiling through current_, so it must be set before a chunk's stages start.
 */
#include "fastengine/equations_propagator.hpp"

#include <omp.h>

#include <algorithm>

#include "evolution/rk4.hpp"
#include "fastengine/rk4_kernel.hpp"
#include "fastengine/tiled_chunk.hpp"

namespace fastengine {

// The kernel is chosen from tables_, which must therefore stay declared before kernel_ in the
// class.
equations_propagator::equations_propagator(const evolution::general_equations& equations, double ST, int threads,
                                           std::int64_t min_cost, instruction_set set)
    : equations_(equations),
      tables_(make_equations_kernel_tables(equations, ST)),
      kernel_(equations_stage(tables_, set)) {
  const int offered = threads > 0 ? threads : omp_get_max_threads();
  // With 2600 products, a min_cost of 500 and 8 threads offered this gives 5; too little work for
  // one share still gives 1.
  max_threads_ = static_cast<int>(
      std::clamp<std::int64_t>(tables_.products / std::max<std::int64_t>(min_cost, 1), 1, offered));
  if (threads <= 0 && max_threads_ > 1) policy_ = std::make_unique<team_size_tuner>(max_threads_);
  // One zero slot, then n_regular + 1 elements, eight doubles each.
  const std::uint64_t size = static_cast<std::uint64_t>(equations.n_regular() + 2) * 8;
  for (textout::array<double>* a : {&y_, &trial_a_, &trial_b_, &k1_, &k23_}) {
    *a = textout::array<double>(size);
    a->fill(0.0);
  }
  buffers_ = {y_.data(), trial_a_.data(), trial_b_.data(), k1_.data(), k23_.data()};
}

const tiling& equations_propagator::tiling_of(int team) {
  // The tilings are held by pointer, so growing the vector leaves references handed out earlier
  // valid.
  if (tilings_.size() <= static_cast<std::size_t>(team)) tilings_.resize(static_cast<std::size_t>(team) + 1);
  std::unique_ptr<tiling>& t = tilings_[static_cast<std::size_t>(team)];
  if (!t) t = std::make_unique<tiling>(make_tiling(tables_.link_view(), tables_.cost, team, 1));
  return *t;
}

// Stage (phase - 1) % 4 + 1 of one tile.
void equations_propagator::work(void* context, int tile, std::uint32_t phase) {
  // Phases count on across steps from 1, so phase 5 is stage 1 of the second step.
  equations_propagator& self = *static_cast<equations_propagator*>(context);
  self.kernel_(self.tables_, static_cast<int>((phase - 1) % 4) + 1,
               self.current_->plans[static_cast<std::size_t>(tile)], self.buffers_);
}

void equations_propagator::read_ready(void* context, int tile, std::uint32_t phase, int read) {
  equations_propagator& self = *static_cast<equations_propagator*>(context);
  fetch_early(*self.current_, self.buffers_, tile, phase, read);
}

void equations_propagator::advance(evolution::hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) {
  to_split(state, y_.data());
  // 250 steps run as chunks of 100, 100 and 50.
  for (std::int32_t done = 0; done < steps;) {
    const std::int32_t chunk = std::min(chunk_steps, steps - done);
    const int wanted = policy_ ? std::clamp(policy_->next(), 1, max_threads_) : max_threads_;
    const teamsync::tile_scheduler::work_functions f{&work, &read_ready, this};
    const chunk_run r = run_tiled_chunk(
        scheduler_, wanted, chunk,
        [this](int team) -> const tiling& {
          current_ = &tiling_of(team);
          return *current_;
        },
        {}, f);
    takeovers_ += r.takeovers;
    // Time per step, so that a short last chunk compares with full ones.
    if (policy_) policy_->record(r.team, r.seconds / chunk);
    done += chunk;
    step_count += chunk;
  }
  from_split(y_.data(), state);
}

}  // namespace fastengine
