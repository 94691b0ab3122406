/*
 * Converts the numbers of a description to the code's units with a single factor w = 2 pi c,
 * raised to the power of energy that the quantity carries. For omega0 each value comes back as it
 * was given, except a correlation time, which is still inverted to a rate. The functions keep no
 * state, so they can be called in any order.
 */
#include "model/units.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace model {

std::optional<unit_system> unit_system_named(std::string_view name) {
  if (name == "omega0") return unit_system::omega0;
  if (name == "cm-1") return unit_system::wavenumber;
  return std::nullopt;
}

std::string_view unit_system_name(unit_system u) { return u == unit_system::wavenumber ? "cm-1" : "omega0"; }

std::string_view time_unit(unit_system u) { return u == unit_system::wavenumber ? "fs" : "1/omega0"; }

double wavenumber_to_angular() { return 2.0 * std::numbers::pi * speed_of_light_cm_per_fs; }

// With w = 1.8836515673e-4, an energy of 100 cm^-1 becomes about 0.018837 rad/fs.
double energy_to_internal(unit_system u, double energy) {
  return u == unit_system::wavenumber ? wavenumber_to_angular() * energy : energy;
}

double energy_squared_to_internal(unit_system u, double value) {
  if (u != unit_system::wavenumber) return value;
  const double w = wavenumber_to_angular();
  return w * w * value;
}

double energy_three_halves_to_internal(unit_system u, double value) {
  if (u != unit_system::wavenumber) return value;
  const double w = wavenumber_to_angular();
  return w * std::sqrt(w) * value;
}

double time_to_internal(unit_system, double time) { return time; }

double correlation_time_to_rate(unit_system u, double tau_c) {
  // Written as !(x > 0) so that NaN is refused too; an infinite time would otherwise give a rate
  // of zero.
  if (!(tau_c > 0.0) || !std::isfinite(tau_c))
    throw std::invalid_argument("a correlation time must be positive and finite (" +
                                std::string(time_unit(u)) + ")");
  return 1.0 / time_to_internal(u, tau_c);
}

double temperature_to_beta_hbar(unit_system u, double temperature) {
  if (!(temperature > 0.0) || !std::isfinite(temperature))
    throw std::invalid_argument(u == unit_system::wavenumber
                                    ? "the temperature must be positive and finite (kelvin)"
                                    : "the temperature (beta_hbar) must be positive and finite");
  // The omega0 value is beta_hbar already, so it is not inverted; 300 K gives 1/(1.88365e-4 *
  // 208.51), about 25.46 fs.
  if (u != unit_system::wavenumber) return temperature;
  // k_B T / hbar in rad/fs = 2 pi c (k_B T/(h c)).
  return 1.0 / (wavenumber_to_angular() * (boltzmann_wavenumber_per_kelvin * temperature));
}

}  // namespace model
