// The error-controlled integrator in its plain form: the Lawson form of the
// Dormand-Prince 5(4) pair (lawson_dp54) with the step control of
// adaptive_stepping, every element computed in turn on the calling thread.
// It serves any bath through hierarchy_equations; the fast form
// (fastengine::adaptive_propagator) is tested against it value for value.
#pragma once

#include "evolution/adaptive_stepping.hpp"

namespace evolution {

class adaptive_propagator_ref final : public adaptive_stepping {
 public:
  using adaptive_stepping::adaptive_stepping;

 private:
  attempt_result load(const hierarchy_state& state) override;
  attempt_result attempt(const lawson_dp54::step_coefficients& c) override;
};

}  // namespace evolution
