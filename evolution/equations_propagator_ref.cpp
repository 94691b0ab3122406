#include "evolution/equations_propagator_ref.hpp"

#include "evolution/fpmode.hpp"
#include "evolution/rk4.hpp"

namespace evolution {

equations_propagator_ref::equations_propagator_ref(const hierarchy_equations& equations, double ST)
    : equations_(equations), ST_(ST) {}

void equations_propagator_ref::advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) {
  set_flush_to_zero_mode();
  const std::int32_t n_regular = equations_.n_regular();
  const step_sizes h = step_sizes_of(ST_);
  hierarchy_state k1(n_regular), y_trial(n_regular), k2(n_regular), k3(n_regular);
  const std::uint64_t n = slot_extent(n_regular) * 8;
  double* y = state.reals();
  double* a = k1.reals();
  double* t = y_trial.reals();
  double* b = k2.reals();
  double* c = k3.reals();
  for (std::int32_t s = 0; s < steps; ++s) {
    evaluate_equations(equations_, state, k1);
    for (std::uint64_t q = 0; q < n; ++q) t[q] = a[q] * h.half + y[q];
    evaluate_equations(equations_, y_trial, k2);
    for (std::uint64_t q = 0; q < n; ++q) t[q] = b[q] * h.half + y[q];
    evaluate_equations(equations_, y_trial, k3);
    for (std::uint64_t q = 0; q < n; ++q) t[q] = c[q] * h.full + y[q];
    for (std::uint64_t q = 0; q < n; ++q) c[q] = b[q] + c[q];
    evaluate_equations(equations_, y_trial, k2);
    for (std::uint64_t q = 0; q < n; ++q) y[q] = ((a[q] + b[q]) + c[q] * 2.0) * h.sixth + y[q];
    step_count = step_count + 1;
  }
}

}  // namespace evolution
