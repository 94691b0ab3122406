// The fast integrator: a whole pass of Runge-Kutta steps inside one parallel
// region.  Each thread of the team owns one contiguous block of elements for
// the whole pass and computes, per stage, the derivative of its block and its
// block's trial or final update; after each stage a thread waits only for
// the threads whose blocks its elements are linked with.
// The two trial states alternate so that no thread writes a buffer that
// another may still read.  No allocation per step.
//
// The results are bit for bit those of rk4_step: every element goes through
// the same operations in the same order, whichever thread computes it.
#pragma once

#include <cstdint>
#include <vector>

#include "evolution/fast_kernel.hpp"
#include "evolution/propagator.hpp"
#include "evolution/team_barrier.hpp"

namespace evolution {

class fast_propagator final : public propagator {
 public:
  // threads = 0: the OpenMP runtime's default team size.
  explicit fast_propagator(const hierarchy_system& system, int threads = 0,
                           fast::instruction_set set = fast::best_instruction_set());
  void advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) override;

  const char* kernel_name() const { return kernel_.name; }

 private:
  // For each thread of a team of `team`, the threads it exchanges data with.
  std::vector<std::vector<int>> neighbours_of_blocks(int team) const;

  fast::kernel_tables tables_;
  fast::kernel kernel_;
  int threads_;
  neighbour_sync sync_;
  std::vector<std::vector<int>> neighbours_;
  int neighbours_team_ = 0;
  textout::array<double> y_, trial_a_, trial_b_, k1_, k23_;
};

}  // namespace evolution
