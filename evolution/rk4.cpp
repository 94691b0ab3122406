#include "evolution/rk4.hpp"

namespace evolution {

step_sizes step_sizes_of(double ST) { return {ST / 2.0, ST, ST / 6.0}; }

void rk4_step(const hierarchy_system& system, hierarchy_state& state, std::int32_t& step_count) {
  const std::int32_t n_regular = system.table.n_regular;
  const step_sizes h = step_sizes_of(system.params.ST);
  hierarchy_state k1(n_regular);
  hierarchy_state y_trial(n_regular);
  hierarchy_state k2(n_regular);
  hierarchy_state k3(n_regular);
  const std::uint64_t n = slot_extent(n_regular) * 8;
  double* y = state.reals();
  double* a = k1.reals();
  double* t = y_trial.reals();
  double* b = k2.reals();
  double* c = k3.reals();

  LIOUVILLE(system, state, k1);
  for (std::uint64_t q = 0; q < n; ++q) t[q] = a[q] * h.half + y[q];
  LIOUVILLE(system, y_trial, k2);
  for (std::uint64_t q = 0; q < n; ++q) t[q] = b[q] * h.half + y[q];
  LIOUVILLE(system, y_trial, k3);
  for (std::uint64_t q = 0; q < n; ++q) t[q] = c[q] * h.full + y[q];
  for (std::uint64_t q = 0; q < n; ++q) c[q] = b[q] + c[q];
  LIOUVILLE(system, y_trial, k2);  // k2 now holds the fourth-stage derivative
  for (std::uint64_t q = 0; q < n; ++q) y[q] = ((a[q] + b[q]) + c[q] * 2.0) * h.sixth + y[q];
  step_count = step_count + 1;
}

}  // namespace evolution
