/*
 * Advances a state in place by fixed steps, handing rk4_step_with a derivative that evaluates the
 * equations anew for whichever stage state it is given.
 */
#include "evolution/equations_propagator_ref.hpp"

#include "evolution/fpmode.hpp"
#include "evolution/rk4.hpp"

namespace evolution {

equations_propagator_ref::equations_propagator_ref(const hierarchy_equations& equations, double ST)
    : equations_(equations), ST_(ST) {}

void equations_propagator_ref::advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) {
  set_flush_to_zero_mode();
  // The stage buffers are allocated once per call and reused by all its steps.
  rk4_stages w(equations_.n_regular());
  const step_sizes h = step_sizes_of(ST_);
  const auto derivative = [&](const hierarchy_state& in, hierarchy_state& out) {
    evaluate_equations(equations_, in, out);
  };
  for (std::int32_t s = 0; s < steps; ++s) rk4_step_with(derivative, state, w, h, step_count);
}

}  // namespace evolution
