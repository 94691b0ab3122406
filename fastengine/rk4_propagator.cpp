/*
 * Advances a hierarchy state by whole Runge-Kutta steps, in chunks that may each run on a
 * different team size. The state is converted once into the split layout, stays in y_ across the
 * chunks and is converted back at the end, so the caller's copy is out of date in between. For
 * each chunk the tiling of the team is looked up or built, and the scheduler gets static functions
 * that reach the propagator through a context pointer. These read the current tiling from
 * current_, which must therefore be set before a tile runs.
 */
#include "fastengine/rk4_propagator.hpp"

#include <omp.h>

#include <algorithm>

#include "fastengine/tiled_chunk.hpp"

namespace fastengine {

namespace {

// The zeros matter for the first slot: missing links point to it, and the kernel writes only from
// offset 8 on, so in the trial buffers it stays zero for good.
textout::array<double> zeroed_buffer(std::int32_t n_regular) {
  textout::array<double> a(evolution::slot_extent(n_regular) * 8);
  a.fill(0.0);
  return a;
}

}  // namespace

std::uint64_t propagator_bytes(std::int32_t Jmax, std::int32_t n_regular, int max_threads) {
  const std::uint64_t elements = static_cast<std::uint64_t>(n_regular) + 1;
  const std::uint64_t links_per_element = 2 * (static_cast<std::uint64_t>(Jmax) + 1);
  const std::uint64_t links = elements * links_per_element * sizeof(std::int32_t);
  // Per element these are the decay, the level and Jmax weights.
  const std::uint64_t coefficients = elements * (2 + static_cast<std::uint64_t>(Jmax)) * sizeof(double);
  const std::uint64_t buffers = 5 * evolution::slot_extent(n_regular) * 8 * sizeof(double);
  // A tiling lists at most every link of its elements twice (the slots a
  // tile fetches early, the slots others read from it), besides its graph.
  std::uint64_t tilings = 0;
  // The halving rounds down and ends at 1: a maximum of 8 counts teams of 8, 4, 2 and 1, a maximum
  // of 6 counts 6, 3 and 1.
  for (int team = std::max(1, max_threads);; team /= 2) {
    tilings += 2 * links + static_cast<std::uint64_t>(team) * 4096;
    if (team == 1) break;
  }
  return links + coefficients + buffers + tilings;
}

// A positive thread count leaves the policy null, which advance reads as a fixed team size.
rk4_propagator::rk4_propagator(const evolution::hierarchy_system& system, int threads,
                                 fastengine::instruction_set set, engine_options options)
    : rk4_propagator(system, threads > 0 ? threads : omp_get_max_threads(),
                      threads > 0 ? nullptr
                                  : std::make_unique<fastengine::team_size_tuner>(omp_get_max_threads()),
                      set, options) {}

// Members are initialised in the order of their declaration, so tables_ is complete when
// make_kernel reads its operator kinds.
rk4_propagator::rk4_propagator(const evolution::hierarchy_system& system, int max_threads,
                                 std::unique_ptr<fastengine::team_size_policy> policy,
                                 fastengine::instruction_set set, engine_options options)
    : tables_(fastengine::make_kernel_tables(system)),
      kernel_(fastengine::make_kernel(tables_, set)),
      options_(options),
      max_threads_(max_threads < 1 ? 1 : max_threads),
      policy_(std::move(policy)),
      y_(zeroed_buffer(system.table.n_regular)),
      trial_a_(zeroed_buffer(system.table.n_regular)),
      trial_b_(zeroed_buffer(system.table.n_regular)),
      k1_(zeroed_buffer(system.table.n_regular)),
      k23_(zeroed_buffer(system.table.n_regular)) {
  // These are plain pointers into the five arrays, which must keep their storage as long as the
  // propagator runs.
  buffers_ = {y_.data(), trial_a_.data(), trial_b_.data(), k1_.data(), k23_.data()};
}

const tiling& rk4_propagator::tiling_of(int team) {
  // The index is the team size itself. Growing the vector moves only the owning pointers, so
  // tilings handed out earlier, current_ among them, stay valid.
  if (tilings_.size() <= static_cast<std::size_t>(team)) tilings_.resize(static_cast<std::size_t>(team) + 1);
  std::unique_ptr<tiling>& t = tilings_[static_cast<std::size_t>(team)];
  if (!t) t = std::make_unique<tiling>(make_tiling(tables_, team, options_.tiles_per_thread));
  return *t;
}

// Stage (phase - 1) % 4 + 1 of one tile.
void rk4_propagator::work(void* context, int tile, std::uint32_t phase) {
  rk4_propagator& self = *static_cast<rk4_propagator*>(context);
  // Phases count from 1 through all steps of a chunk: phases 1 to 4 are the first step, and phase
  // 5 is stage 1 of the second.
  const int stage = static_cast<int>((phase - 1) % 4) + 1;
  const fastengine::prefetch_plan& plan = self.current_->plans[static_cast<std::size_t>(tile)];
  if (self.observer_) self.observer_->before(tile, phase);
  self.kernel_.stage(self.tables_, stage, plan, self.buffers_);
  if (self.observer_) self.observer_->after(tile, phase);
}

void rk4_propagator::read_ready(void* context, int tile, std::uint32_t phase, int read) {
  rk4_propagator& self = *static_cast<rk4_propagator*>(context);
  fetch_early(*self.current_, self.buffers_, tile, phase, read);
}

void rk4_propagator::run_chunk(std::int32_t steps, int team_wanted) {
  const teamsync::tile_scheduler::work_functions f{&work, options_.fetch_early ? &read_ready : nullptr, this};
  const chunk_run r = run_tiled_chunk(
      scheduler_, team_wanted, steps,
      [this](int team) -> const tiling& {
        // Set here, once the team is known, because work and read_ready find their plans through
        // it.
        current_ = &tiling_of(team);
        return *current_;
      },
      options_.takeover, f);
  takeovers_ += r.takeovers;
  // The time is recorded per step and under the team size the run reports, so a short last chunk
  // compares with full ones: 0.5 s for 100 steps counts as 0.005 s.
  if (policy_) policy_->record(r.team, r.seconds / steps);
}

void rk4_propagator::advance(evolution::hierarchy_state& state, std::int32_t steps,
                              std::int32_t& step_count) {
  // The buffers' layout does not depend on the team, so chunks of different
  // team sizes continue one another.
  fastengine::to_split(state, y_.data());
  for (std::int32_t done = 0; done < steps;) {
    // 250 steps run as chunks of 100, 100 and 50; with zero steps no chunk runs.
    const std::int32_t n = std::min(chunk_steps, steps - done);
    // The policy's proposal is capped at max_threads_, and the call below raises anything under 1
    // to 1.
    const int team = policy_ ? std::min(policy_->next(), max_threads_) : max_threads_;
    run_chunk(n, team < 1 ? 1 : team);
    done += n;
  }
  fastengine::from_split(y_.data(), state);
  step_count += steps;
}

}  // namespace fastengine
