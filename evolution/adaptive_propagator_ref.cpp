/*
 * Carries out load and attempt as serial sweeps over all elements: the damping factors come first
 * because the stages read them, and the stages rise because each builds the next one's state.
 */
#include "evolution/adaptive_propagator_ref.hpp"

namespace evolution {

adaptive_stepping::attempt_result adaptive_propagator_ref::load(const hierarchy_state& state) {
  attempt_result r;
  copy_in(state);
  load_elements(0, element_count(), r);
  return r;
}

adaptive_stepping::attempt_result adaptive_propagator_ref::attempt(
    const lawson_dp54::step_coefficients& c) {
  attempt_result r;
  damping_sweep(c, 0, group_count());
  first_stage_sweep(c, 0, element_count());
  for (int i = 2; i <= lawson_dp54::stages; ++i) stage_sweep(c, i, 0, element_count(), r);
  return r;
}

}  // namespace evolution
