// The fast integrator: a whole pass of Runge-Kutta steps inside one parallel
// region.  Each thread of the team owns one contiguous block of elements for
// the whole pass and computes, per stage, the derivative of its block and its
// block's trial or final update; the team meets at one barrier per stage.
// The two trial states alternate so that no thread writes a buffer that
// another may still read.  No allocation per step.
//
// The results are bit for bit those of rk4_step: every element goes through
// the same operations in the same order, whichever thread computes it.
#pragma once

#include <cstdint>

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
  fast::kernel_tables tables_;
  fast::kernel kernel_;
  int threads_;
  team_barrier barrier_;
  textout::array<double> y_, trial_a_, trial_b_, k1_, k23_;
};

}  // namespace evolution
