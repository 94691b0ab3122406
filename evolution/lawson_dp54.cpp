#include "evolution/lawson_dp54.hpp"

#include <cmath>
#include <map>
#include <utility>

namespace evolution::lawson_dp54 {

namespace {

// Dormand and Prince's tableau (1980).

constexpr double a[stages + 1][stages + 1] = {
    {},
    {},
    {0, 1.0 / 5},
    {0, 3.0 / 40, 9.0 / 40},
    {0, 44.0 / 45, -56.0 / 15, 32.0 / 9},
    {0, 19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729},
    {0, 9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656},
    {0, 35.0 / 384, 0.0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84},
};

// b_j - bhat_j: the fifth-order weights (the last row of a) less the
// embedded fourth-order ones.
constexpr double e[stages + 1] = {0,
                                  71.0 / 57600,
                                  0.0,
                                  -71.0 / 16695,
                                  71.0 / 1920,
                                  -17253.0 / 339200,
                                  22.0 / 525,
                                  -1.0 / 40};

constexpr double nodes[stages + 1] = {0, 0.0, 1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1.0, 1.0};

constexpr double fractions[fraction_count] = {1.0 / 5,   3.0 / 10,  1.0 / 10, 4.0 / 5, 3.0 / 5,
                                              1.0 / 2,   8.0 / 9,   31.0 / 45, 53.0 / 90, 4.0 / 45,
                                              1.0,       7.0 / 10,  1.0 / 9};

}  // namespace

step_coefficients coefficients_for(double h) {
  step_coefficients s;
  s.h = h;
  for (int i = 2; i <= stages; ++i)
    for (int j = 1; j < i; ++j) s.ha[i][j] = h * a[i][j];
  for (int j = 1; j <= stages; ++j) s.he[j] = h * e[j];
  for (int q = 0; q < fraction_count; ++q) s.hs[q] = fractions[q] * h;
  return s;
}

damping_groups::damping_groups(const hierarchy_equations& equations) {
  const std::int32_t n = equations.n_regular();
  std::map<std::pair<double, double>, std::int32_t> seen;
  group_.resize(static_cast<std::size_t>(n + 1));
  for (std::int32_t el = 0; el <= n; ++el) {
    const std::complex<double> d = equations.damping(el);
    const auto [it, inserted] =
        seen.emplace(std::pair{d.real(), d.imag()}, static_cast<std::int32_t>(values_.size()));
    if (inserted) values_.push_back(d);
    group_[static_cast<std::size_t>(el)] = it->second;
  }
}

namespace {

struct cplx {
  double re, im;
};

// exp(-s h d).
cplx exponential(std::complex<double> d, double sh) {
  const double re = -(sh * d.real());
  const double im = -(sh * d.imag());
  const double magnitude = std::exp(re);
  if (im == 0.0) return {magnitude, 0.0};
  return {magnitude * std::cos(im), magnitude * std::sin(im)};
}

// s h phi(s h d) = (1 - exp(-s h d)) / d, without cancellation for small
// s h d and equal to s h for d = 0.
cplx integral(std::complex<double> d, double sh) {
  const double re = -(sh * d.real());
  const double im = -(sh * d.imag());
  if (im == 0.0) {
    if (re == 0.0) return {sh, 0.0};
    // (1 - e^-z) / d with z = s h d real: -expm1(-z) / d.
    return {-std::expm1(re) / d.real(), 0.0};
  }
  const double magnitude = std::exp(re);
  // e^w - 1 for w = re + i im, without cancellation.
  const double half = std::sin(0.5 * im);
  const cplx em1 = {std::expm1(re) * std::cos(im) - 2.0 * half * half, magnitude * std::sin(im)};
  // -(e^w - 1) / d
  const double norm = d.real() * d.real() + d.imag() * d.imag();
  return {-(em1.re * d.real() + em1.im * d.imag()) / norm,
          -(em1.im * d.real() - em1.re * d.imag()) / norm};
}

}  // namespace

void damping_factors(std::complex<double> d, const step_coefficients& s, double* out) {
  cplx E[fraction_count];
  for (int q = 0; q < fraction_count; ++q) {
    E[q] = exponential(d, s.hs[q]);
    out[2 * q] = E[q].re;
    out[2 * q + 1] = E[q].im;
  }
  const auto factor = [&](int i, int j) -> cplx {
    const int q = fraction_of(i, j);
    return q < 0 ? cplx{1.0, 0.0} : E[q];
  };
  // W_i = c_i phi(c_i h d) - sum_{1<j<i} a_ij E(c_i - c_j).
  for (int i = 2; i <= stages; ++i) {
    const cplx I = integral(d, nodes[i] * s.h);
    cplx w = {I.re / s.h, I.im / s.h};
    for (int j = 2; j < i; ++j) {
      if (a[i][j] == 0.0) continue;
      const cplx f = factor(i, j);
      w = {w.re - a[i][j] * f.re, w.im - a[i][j] * f.im};
    }
    out[weight_offset + 2 * (i - 2)] = w.re;
    out[weight_offset + 2 * (i - 2) + 1] = w.im;
  }
  // -sum_{j>1} (b_j - bhat_j) E(1 - c_j)
  cplx w = {0.0, 0.0};
  for (int j = 2; j <= stages; ++j) {
    if (e[j] == 0.0) continue;
    const cplx f = factor(stages, j);
    w = {w.re - e[j] * f.re, w.im - e[j] * f.im};
  }
  out[error_offset] = w.re;
  out[error_offset + 1] = w.im;
}

}  // namespace evolution::lawson_dp54
