// The Lawson (integrating-factor) form of the Dormand-Prince 5(4) pair, element
// by element: what the adaptive integrator's plain and fast forms both compute.
//
// Each element's equation is  d x_e/dt = -d_e x_e + N_e(x)  with a scalar
// damping d_e (hierarchy_equations).  A step from x_n takes exactly the
// damping and the coupling as it stands at the step's start, K_1 = N(x_n):
// with x* = K_1 / d_e (the element's balance of that coupling and its
// damping) and v = x - x*,
//
//   dv/dt = -d_e v + (N(x) - K_1),
//
// and the explicit pair integrates u = exp(d_e t) v, in which the damping has
// dropped out (the integrating factor in Lawson's form, about the step's
// start).  Written back in x, stage i of a step h is
//
//   Y_i = E(c_i) x_n + h W_i K_1 + h sum_{1<j<i} a_ij E(c_i - c_j) K_j,
//   W_i = c_i phi(c_i h d_e) - sum_{1<j<i} a_ij E(c_i - c_j),
//
// with E(s) = exp(-s h d_e), phi(z) = (1 - exp(-z))/z and K_j = N(Y_j); for
// d_e = 0 this is the explicit pair itself (W_i = a_i1).  The seventh stage
// is the new state (b = a_7), and its K_7 is the first of the next step.
// The error estimate is
//
//   err = h sum_{j>1} (b_j - bhat_j) E(1 - c_j) (K_j - K_1).
//
// The damping of every element is taken exactly, however fast, and an
// element that only follows its neighbours (a deep element, x close to x*)
// is carried by the exact balance, so the step is set by how fast the
// couplings change, not by the damping.
//
// Every function here works on one element's 8 doubles (re, im of its four
// components) in a fixed order of operations, so that any schedule of the
// elements over threads gives the same bits.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "evolution/hierarchy_equations.hpp"

namespace evolution::lawson_dp54 {

inline constexpr int stages = 7;
// The distinct non-zero values of c_i - c_j (j < i) over the tableau.
inline constexpr int fraction_count = 13;

// The numbers of one step size h: h a_ij, h (b_j - bhat_j) and s_q h for
// the distinct fractions s_q below.  Indices are 1-based as in the tableau.
struct step_coefficients {
  double h = 0;
  double ha[stages + 1][stages + 1] = {};
  double he[stages + 1] = {};
  double hs[fraction_count] = {};  // s_q h for each distinct fraction s_q
};
step_coefficients coefficients_for(double h);

// The distinct fractions: 1/5, 3/10, 1/10, 4/5, 3/5, 1/2, 8/9, 31/45,
// 53/90, 4/45, 1, 7/10, 1/9; fraction_table[i][j] is the index of c_i - c_j
// (j < i), -1 where it is zero (the factor is 1).
inline constexpr int fraction_table[stages + 1][stages + 1] = {
    {},
    {},
    {-1, 0},
    {-1, 1, 2},
    {-1, 3, 4, 5},
    {-1, 6, 7, 8, 9},
    {-1, 10, 3, 11, 0, 12},
    {-1, 10, 3, 11, 0, 12, -1},
};
inline int fraction_of(int i, int j) { return fraction_table[i][j]; }

// The elements' dampings, each distinct value once: the exponential
// factors are computed per distinct value, not per element.
class damping_groups {
 public:
  explicit damping_groups(const hierarchy_equations& equations);
  std::int32_t group_count() const { return static_cast<std::int32_t>(values_.size()); }
  std::int32_t group_of(std::int32_t e) const { return group_[static_cast<std::size_t>(e)]; }
  std::complex<double> value(std::int32_t g) const { return values_[static_cast<std::size_t>(g)]; }

 private:
  std::vector<std::complex<double>> values_;
  std::vector<std::int32_t> group_;
};

// The factors of one damping d for a step, as complex numbers (re, im):
// the 13 exp(-s_q h d) at out[2q], then W_2 .. W_7 at weight_offset + 2(i-2),
// then the error estimate's weight of K_1, -sum_{j>1} (b_j - bhat_j) E(1 - c_j),
// at error_offset.
void damping_factors(std::complex<double> d, const step_coefficients& c, double* out);
inline constexpr int weight_offset = 2 * fraction_count;
inline constexpr int error_offset = weight_offset + 2 * (stages - 1);
inline constexpr int factors_per_group = error_offset + 2;

// ---------------------------------------------------------------------------
// Element operations.  x, y, out, K[j]: an element's 8 doubles.  F: the
// factors of the element's damping group.

namespace detail {
// acc += f * k for one complex pair (f complex factor), in a fixed order.
inline void add_product(double* acc, const double* f, const double* k, double scale) {
  if (f[1] == 0.0) {
    // A real factor (a real damping): (f k) component by component.
    for (int q = 0; q < 8; ++q) acc[q] = acc[q] + scale * (f[0] * k[q]);
    return;
  }
  for (int q = 0; q < 4; ++q) {
    const double kr = k[2 * q];
    const double ki = k[2 * q + 1];
    const double pr = f[0] * kr - f[1] * ki;
    const double pi = f[0] * ki + f[1] * kr;
    acc[2 * q] = acc[2 * q] + scale * pr;
    acc[2 * q + 1] = acc[2 * q + 1] + scale * pi;
  }
}
inline void add_plain(double* acc, const double* k, double scale) {
  for (int q = 0; q < 8; ++q) acc[q] = acc[q] + scale * k[q];
}
}  // namespace detail

// Y_i of one element (i = 2 .. 7).
inline void stage_state(int i, const step_coefficients& c, const double* F, const double* x,
                        const double* const* K, double* y) {
  const int fx = fraction_of(i, 1);
  if (fx < 0) {
    for (int q = 0; q < 8; ++q) y[q] = x[q];
  } else {
    const double* f = F + 2 * fx;
    for (int q = 0; q < 4; ++q) {
      y[2 * q] = f[0] * x[2 * q] - f[1] * x[2 * q + 1];
      y[2 * q + 1] = f[0] * x[2 * q + 1] + f[1] * x[2 * q];
    }
  }
  detail::add_product(y, F + weight_offset + 2 * (i - 2), K[1], c.h);
  for (int j = 2; j < i; ++j) {
    const double scale = c.ha[i][j];
    if (scale == 0) continue;
    const int fj = fraction_of(i, j);
    if (fj < 0)
      detail::add_plain(y, K[j], scale);
    else
      detail::add_product(y, F + 2 * fj, K[j], scale);
  }
}

// out := N_e(y) from out = the element's full derivative (damping included):
// out + d y.
inline void remove_damping(std::complex<double> d, const double* y, double* out) {
  const double dr = d.real();
  const double di = d.imag();
  for (int q = 0; q < 4; ++q) {
    const double yr = y[2 * q];
    const double yi = y[2 * q + 1];
    out[2 * q] = out[2 * q] + (dr * yr - di * yi);
    out[2 * q + 1] = out[2 * q + 1] + (dr * yi + di * yr);
  }
}

// The error estimate of one element: err[0..7].
inline void element_error(const step_coefficients& c, const double* F, const double* const* K,
                          double* err) {
  for (int q = 0; q < 8; ++q) err[q] = 0.0;
  detail::add_product(err, F + error_offset, K[1], c.h);
  for (int j = 2; j <= stages; ++j) {
    const double scale = c.he[j];
    if (scale == 0) continue;
    const int fj = fraction_of(stages, j);
    if (fj < 0)
      detail::add_plain(err, K[j], scale);
    else
      detail::add_product(err, F + 2 * fj, K[j], scale);
  }
}

// An element's error estimate against the element's own entries: the
// largest |err_q| / (floor + max(|x_q|, |y_q|)) over its 8 doubles, x and y
// the element before and after the step.  Not finite entries are left to
// the magnitudes of the state and of the error.
inline double relative_error(const double* err, const double* x, const double* y, double floor) {
  double worst = 0.0;
  for (int q = 0; q < 8; ++q) {
    const double ax = x[q] < 0 ? -x[q] : x[q];
    const double ay = y[q] < 0 ? -y[q] : y[q];
    const double ae = err[q] < 0 ? -err[q] : err[q];
    const double ratio = ae / (floor + (ax > ay ? ax : ay));
    if (ratio > worst) worst = ratio;
  }
  return worst;
}

// The largest magnitude among n doubles, and whether all are finite.  The
// maximum of finite numbers does not depend on the order in which they are
// met, so partial maxima of any split combine to the same value.
struct magnitude {
  double max = 0.0;
  bool finite = true;
  void add(const double* v, std::size_t n) {
    for (std::size_t q = 0; q < n; ++q) {
      const double a = v[q] < 0 ? -v[q] : v[q];
      if (!(a <= 1.7976931348623157e308)) finite = false;
      else if (a > max) max = a;
    }
  }
  void add(const magnitude& o) {
    finite = finite && o.finite;
    if (o.max > max) max = o.max;
  }
};

}  // namespace evolution::lawson_dp54
