/*
 * Derives the constants of a run from its fixed parameters and reports, as text, the first place
 * where the bath's cotangent or a Matsubara term would be infinite; an empty string means none was
 * found.
 */
#include "model/bath_poles.hpp"

#include <charconv>
#include <cmath>

namespace model {

namespace {

std::string shortest(double value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

}  // namespace

std::string bath_constant_pole(const fixed_parameters& p) {
  model_parameters d;
  // The assignment sets only the fixed part; derive_constants must then run before the derived
  // fields below are read.
  static_cast<fixed_parameters&>(d) = p;
  derive_constants(d);
  const double x = d.half_beta_hbar_gamma;
  const std::string at = " at beta_hbar*gamma/2 = " + shortest(x);
  if (std::fabs(std::sin(x)) < 1e-9) return "cot has a pole" + at;
  for (std::int32_t k = 1; k <= p.Jmax; ++k) {
    // The term's denominator as derive_constants forms it (k^2 in single precision).
    const float fk = static_cast<float>(k);
    const double s = static_cast<double>(fk * fk) * d.pi_single_squared - d.x_squared;
    if (std::fabs(s) < 1e-9 * d.pi_single_squared)
      return "Matsubara term " + std::to_string(k) + " has a pole" + at;
  }
  if (!std::isfinite(d.x_cot_x) || !std::isfinite(d.matsubara_remainder))
    return "the bath's constants are not finite" + at;
  return "";
}

}  // namespace model
