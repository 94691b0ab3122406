// Fourth-order Runge-Kutta over any hierarchy_equations: the plain
// reference for general baths.  Each step is rk4_step's arithmetic, stage
// for stage, with the derivative evaluated element by element on the
// calling thread (evaluate_equations).
#pragma once

#include <cstdint>

#include "evolution/hierarchy_equations.hpp"
#include "evolution/propagator.hpp"
#include "evolution/state.hpp"

namespace evolution {

class equations_propagator_ref final : public propagator {
 public:
  // `equations` must outlive the propagator.
  equations_propagator_ref(const hierarchy_equations& equations, double ST);
  void advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) override;

 private:
  const hierarchy_equations& equations_;
  double ST_;
};

}  // namespace evolution
