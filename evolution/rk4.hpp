// Classical fourth-order Runge-Kutta step of fixed size ST for the whole
// hierarchy: the plain reference integrator.
#pragma once

#include <cstdint>

#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"

namespace evolution {

// The step-size constants of a step h = ST, used as these doubles.  For the
// program's ST = 0.01 they are 0.005, 0.01 and 0.0016666666666666668 (the
// double nearest to 0.01/6).
struct step_sizes {
  double half;   // h/2
  double full;   // h
  double sixth;  // h/6
};
step_sizes step_sizes_of(double ST);

// Advances `state` in place by one step and adds 1 to step_count.  The four
// work arrays are allocated and released per call.
void rk4_step(const hierarchy_system& system, hierarchy_state& state, std::int32_t& step_count);

}  // namespace evolution
