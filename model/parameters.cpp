// Bath constants derived once from the fixed parameters.
//
// Every line below is one rounded double operation (or a single-precision
// step where the Matsubara terms ask for it); the order of the operations is
// part of the result and must not be rearranged.
#include "model/parameters.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace model {

namespace {

// Quotient of the purely imaginary number b*i by the real number c taken as
// the complex number c + 0i, written out as the general complex division
// (p + qi) / (c + di) with p = 0, d = 0.
std::complex<double> imaginary_over_real(double b, double c) {
  const double p = 0.0;
  const double q = b;
  const double d = 0.0;
  const double inv_norm = 1.0 / ((c * c) + (d * d));
  const double re = ((p * c) + (q * d)) * inv_norm;
  const double im = inv_norm * ((q * c) - (p * d));
  return {re, im};
}

// k*k formed in single precision, widened.
double single_k_squared(std::int32_t k) {
  const float fk = static_cast<float>(k);
  const float k2 = fk * fk;
  return static_cast<double>(k2);
}

}  // namespace

void derive_constants(model_parameters& p) {
  // The Matsubara frequencies use pi rounded to single precision.
  p.pi_single = static_cast<double>(static_cast<float>(std::numbers::pi));
  p.two_pi_single = static_cast<double>(static_cast<float>(2.0 * std::numbers::pi));

  // rate(0) is the damping rate, rate(k) the k-th Matsubara frequency
  // 2 pi k / (beta hbar).  No rate array without at least the damping term.
  const std::int64_t extent = p.Jmax >= 0 ? static_cast<std::int64_t>(p.Jmax) + 1 : 0;
  p.rate = textout::array<double>(static_cast<std::uint64_t>(extent));
  if (!p.rate.empty()) p.rate[0] = p.gamma;
  for (std::int32_t k = 1; k <= p.Jmax; ++k) {
    const double fk = static_cast<double>(static_cast<float>(k));
    const double numerator = fk * p.two_pi_single;
    p.rate[static_cast<std::uint64_t>(k)] = numerator / p.beta_hbar;
  }

  // x = beta hbar gamma / 2 and x cot x.
  const double x = (p.beta_hbar * p.gamma) / 2.0;
  p.half_beta_hbar_gamma = x;
  p.x_squared = x * x;
  p.two_x_squared = 2.0 * p.x_squared;
  p.pi_single_squared = p.pi_single * p.pi_single;
  const double cot_x = std::cos(x) / std::sin(x);
  p.x_cot_x = cot_x * x;
  p.one_minus_x_cot_x = 1.0 - p.x_cot_x;
  p.gamma_x_cot_x = p.gamma * p.x_cot_x;
  p.inv_beta_hbar = 1.0 / p.beta_hbar;
  const double gamma_squared = p.gamma * p.gamma;
  p.gamma_squared_half = gamma_squared / 2.0;

  // Low-temperature correction: x cot x = 1 - sum_k 2x^2 / (pi^2 k^2 - x^2);
  // what the Jmax explicit Matsubara terms do not carry stays in the
  // remainder.
  double r = p.one_minus_x_cot_x;
  for (std::int32_t k = 1; k <= p.Jmax; ++k) {
    double s = single_k_squared(k) * p.pi_single_squared;
    s = s - p.x_squared;
    const double term = p.two_x_squared / s;
    r = r - term;
  }
  p.matsubara_remainder = r;

  p.sigma_coeff_cc = p.matsubara_remainder * p.inv_beta_hbar;
  p.sigma_coeff_ac = imaginary_over_real(x, p.beta_hbar);
  p.theta_coeff_c = imaginary_over_real(p.gamma_x_cot_x, p.beta_hbar);
  p.theta_coeff_a = p.gamma_squared_half;
}

}  // namespace model
