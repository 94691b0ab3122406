// Classical fourth-order Runge-Kutta step of fixed size ST for the whole
// hierarchy: the plain reference integrator.
#pragma once

#include <cstdint>

#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"

namespace evolution {

// The step-size constants of a step h = ST, used as these doubles.  For the
// program's ST = 0.01 they are 0.005, 0.01 and 0.0016666666666666668 (the
// double nearest to 0.01/6).
struct step_sizes {
  double half;   // h/2
  double full;   // h
  double sixth;  // h/6
};
step_sizes step_sizes_of(double ST);

// The four work arrays of a step.
struct rk4_stages {
  explicit rk4_stages(std::int32_t n_regular) : k1(n_regular), y_trial(n_regular), k2(n_regular), k3(n_regular) {}
  hierarchy_state k1, y_trial, k2, k3;
};

// One step of y' = f(y) in the program's order of operations, element by
// element: k1 = f(y), k2 = f(y + k1 h/2), k3 = f(y + k2 h/2), k4 = f(y + k3 h),
// then y + ((k1 + k4) + (k2 + k3) 2) h/6, with k2 + k3 summed first (into
// k3's array) and k4 in k2's.  derivative(in, out) fills every regular
// element of out.  Adds 1 to step_count.
template <class Derivative>
void rk4_step_with(const Derivative& derivative, hierarchy_state& state, rk4_stages& w, const step_sizes& h,
                   std::int32_t& step_count) {
  const std::uint64_t n = slot_extent(state.n_regular()) * 8;
  double* y = state.reals();
  double* a = w.k1.reals();
  double* t = w.y_trial.reals();
  double* b = w.k2.reals();
  double* c = w.k3.reals();
  derivative(state, w.k1);
  for (std::uint64_t q = 0; q < n; ++q) t[q] = a[q] * h.half + y[q];
  derivative(w.y_trial, w.k2);
  for (std::uint64_t q = 0; q < n; ++q) t[q] = b[q] * h.half + y[q];
  derivative(w.y_trial, w.k3);
  for (std::uint64_t q = 0; q < n; ++q) t[q] = c[q] * h.full + y[q];
  for (std::uint64_t q = 0; q < n; ++q) c[q] = b[q] + c[q];
  derivative(w.y_trial, w.k2);  // k2 now holds the fourth-stage derivative
  for (std::uint64_t q = 0; q < n; ++q) y[q] = ((a[q] + b[q]) + c[q] * 2.0) * h.sixth + y[q];
  step_count = step_count + 1;
}

// Advances `state` in place by one step and adds 1 to step_count.  The four
// work arrays are allocated and released per call.
void rk4_step(const hierarchy_system& system, hierarchy_state& state, std::int32_t& step_count);

}  // namespace evolution
