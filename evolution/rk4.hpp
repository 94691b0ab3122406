// Classical fourth-order Runge-Kutta step of fixed size ST = 0.01 for the
// whole hierarchy: the plain reference integrator.
#pragma once

#include <cstdint>

#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"

namespace evolution {

// Step-size constants, used as these doubles.
inline constexpr double half_step = 0.005;                   // h/2
inline constexpr double full_step = 0.01;                    // h
inline constexpr double sixth_step = 0.0016666666666666668;  // h/6, nearest double to 0.01/6

// Advances `state` in place by one step and adds 1 to step_count.  The four
// work arrays are allocated and released per call.
void rk4_step(const hierarchy_system& system, hierarchy_state& state, std::int32_t& step_count);

}  // namespace evolution
