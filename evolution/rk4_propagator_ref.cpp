/*
 * Repeats the single step in sequence; a zero or negative count leaves state and step_count
 * untouched.
 */
#include "evolution/rk4_propagator_ref.hpp"

#include "evolution/rk4.hpp"

namespace evolution {

void rk4_propagator_ref::advance(hierarchy_state& state, std::int32_t steps,
                                 std::int32_t& step_count) {
  for (std::int32_t s = 1; s <= steps; ++s) rk4_step(system_, state, step_count);
}

}  // namespace evolution
