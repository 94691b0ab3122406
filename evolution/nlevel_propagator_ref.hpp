// Classical fourth-order Runge-Kutta of fixed step for the N-level
// hierarchy (nlevel_equations_ref): the plain form.  A step is
//   k1 = f(y), k2 = f(y + k1 h/2), k3 = f(y + k2 h/2), k4 = f(y + k3 h),
//   y := y + ((k1 + k4) + (k2 + k3) 2) h/6,
// over every double of the state, with the step constants of
// evolution::step_sizes_of.
#pragma once

#include <cstdint>

#include "evolution/nlevel_equations_ref.hpp"
#include "evolution/nlevel_state.hpp"
#include "evolution/rk4.hpp"

namespace evolution {

class nlevel_propagator_ref {
 public:
  // `equations` must outlive the propagator.  Throws std::invalid_argument
  // for a step ST that is not a positive finite number.
  nlevel_propagator_ref(const nlevel_equations_ref& equations, double ST);

  // `steps` steps on `state` (of the equations' shape; std::invalid_argument
  // otherwise, or for steps < 0); adds one to step_count per step.
  void advance(nlevel_state& state, std::int32_t steps, std::int32_t& step_count) const;

 private:
  const nlevel_equations_ref& equations_;
  step_sizes h_;
};

}  // namespace evolution
