/*
 * Runs one fixed-size step by handing LIOUVILLE to the generic stepper, which overwrites state
 * only after the fourth derivative is taken.
 */
#include "evolution/rk4.hpp"

namespace evolution {

step_sizes step_sizes_of(double ST) { return {ST / 2.0, ST, ST / 6.0}; }

void rk4_step(const hierarchy_system& system, hierarchy_state& state, std::int32_t& step_count) {
  rk4_stages w(system.table.n_regular);
  rk4_step_with([&](const hierarchy_state& in, hierarchy_state& out) { LIOUVILLE(system, in, out); }, state, w,
                step_sizes_of(system.params.ST), step_count);
}

}  // namespace evolution
