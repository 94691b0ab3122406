// The reference integrator: rk4_step called once per step, each step a
// parallel loop over the elements per right-hand side.  Its fast twin is
// fastengine::rk4_propagator, which gives the same values bit for bit.
#pragma once

#include <cstdint>

#include "evolution/Liouville.hpp"
#include "evolution/propagator.hpp"
#include "evolution/state.hpp"

namespace evolution {

class rk4_propagator_ref final : public propagator {
 public:
  explicit rk4_propagator_ref(const hierarchy_system& system) : system_(system) {}
  void advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) override;

 private:
  hierarchy_system system_;
};

}  // namespace evolution
