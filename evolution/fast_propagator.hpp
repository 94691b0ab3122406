// The fast integrator: chunks of Runge-Kutta steps, each inside one parallel
// region.  Each thread of the team owns one contiguous block of elements for
// the whole chunk and computes, per stage, the derivative of its block and
// its block's trial or final update; after each stage a thread waits only for
// the threads whose blocks its elements are linked with.  The two trial
// states alternate so that no thread writes a buffer that another may still
// read.  No allocation per step.
//
// The results are bit for bit those of rk4_step: every element goes through
// the same operations in the same order, whichever thread computes it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "evolution/fast_kernel.hpp"
#include "evolution/propagator.hpp"
#include "evolution/team_sync.hpp"
#include "evolution/team_size.hpp"

namespace evolution {

// Elements [lo, hi) of thread `t` of `team`: contiguous blocks in thread
// order whose sizes differ by at most one, as a static schedule hands them
// out.
void block_of(std::int32_t elements, int team, int t, std::int32_t& lo, std::int32_t& hi);

class fast_propagator final : public propagator {
 public:
  // threads = 0: teams of up to the OpenMP runtime's default size, chosen
  // per chunk by a team_size_tuner; threads > 0: always that many.
  explicit fast_propagator(const hierarchy_system& system, int threads = 0,
                           fast::instruction_set set = fast::best_instruction_set());
  // Team sizes chosen by `policy` (at most max_threads).
  fast_propagator(const hierarchy_system& system, int max_threads,
                  std::unique_ptr<team_size_policy> policy, fast::instruction_set set);

  void advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) override;

  const char* kernel_name() const { return kernel_.name; }

  // Steps per parallel region.
  static constexpr std::int32_t chunk_steps = 100;

 private:
  void run_chunk(std::int32_t steps, int team);
  // For each thread of a team of `team`, the threads it exchanges data with
  // and what it fetches early.
  struct team_plan {
    std::vector<std::vector<int>> neighbours;
    std::vector<fast::prefetch_plan> prefetch;
  };
  const team_plan& plan_of_blocks(int team);

  fast::kernel_tables tables_;
  fast::kernel kernel_;
  int max_threads_;
  std::unique_ptr<team_size_policy> policy_;
  neighbour_sync sync_;
  std::vector<team_plan> plans_;  // by team size
  textout::array<double> y_, trial_a_, trial_b_, k1_, k23_;
};

}  // namespace evolution
