/*
 * Integrates a hierarchy state by fixed-step fourth-order Runge-Kutta, treating it as one flat
 * array of doubles. The constructor turns the step into constants; advance() alternates
 * evaluations of the equations with array updates and overwrites the caller's state only at the
 * end of each step.
 */
#include "evolution/nlevel_propagator_ref.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace evolution {

nlevel_propagator_ref::nlevel_propagator_ref(const nlevel_equations_ref& equations, double ST)
    : equations_(equations) {
  // NaN and infinities fail isfinite, zero and negative steps fail the comparison.
  if (!(std::isfinite(ST) && ST > 0.0))
    throw std::invalid_argument("the time step must be a positive number, not " + std::to_string(ST));
  h_ = step_sizes_of(ST);
}

void nlevel_propagator_ref::advance(nlevel_state& state, std::int32_t steps, std::int32_t& step_count) const {
  if (steps < 0) throw std::invalid_argument("cannot take " + std::to_string(steps) + " steps");
  if (state.levels() != equations_.levels() || state.n_regular() != equations_.n_regular())
    throw std::invalid_argument("the state does not have the hierarchy's shape");
  const std::int32_t N = equations_.levels(), n = equations_.n_regular();
  nlevel_state k1(N, n), trial(N, n), k2(N, n), k3(N, n);
  const std::size_t size = state.size();
  for (std::int32_t s = 0; s < steps; ++s) {
    double* y = state.data();
    double* a = k1.data();
    double* t = trial.data();
    double* b = k2.data();
    double* c = k3.data();
    equations_.evaluate(state, k1);
    for (std::size_t q = 0; q < size; ++q) t[q] = a[q] * h_.half + y[q];
    equations_.evaluate(trial, k2);
    for (std::size_t q = 0; q < size; ++q) t[q] = b[q] * h_.half + y[q];
    equations_.evaluate(trial, k3);
    for (std::size_t q = 0; q < size; ++q) t[q] = c[q] * h_.full + y[q];
    // This sum must come after trial is built from k3 alone and before the next evaluation
    // overwrites k2.
    for (std::size_t q = 0; q < size; ++q) c[q] = b[q] + c[q];
    equations_.evaluate(trial, k2);  // k2 now holds the fourth stage's derivative
    // The weights add up to six: if all four stages equal g, this adds (2g + 4g) h/6 = g h.
    for (std::size_t q = 0; q < size; ++q) y[q] = ((a[q] + b[q]) + c[q] * 2.0) * h_.sixth + y[q];
    step_count = step_count + 1;
  }
}

}  // namespace evolution
