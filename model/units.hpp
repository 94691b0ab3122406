// The units a [system] description is written in, and their conversion to
// the code's own units (hbar = 1 throughout: an energy E is held as the
// angular frequency E/hbar).
//
//   "omega0"  energies and rates in omega_0, times in 1/omega_0, the
//             temperature given as beta_hbar (in 1/omega_0).  The code's
//             units are these; nothing is converted.
//   "cm-1"    energies and rates in cm^-1 (wavenumbers nu~), times in fs,
//             the temperature in kelvin.  The code holds times in fs and
//             energies and rates as angular frequencies in rad/fs:
//
//                 omega [rad/fs] = 2 pi c nu~ [cm^-1],   c = 2.99792458e-5 cm/fs,
//                 k_B T / (h c) [cm^-1] = 0.6950348004 T [K],
//                 beta_hbar [fs] = hbar / (k_B T) = 1 / (2 pi c k_B T / (h c)).
//
// A correlation time tau_c (a time) becomes the rate 1/tau_c.
#pragma once

#include <optional>
#include <string_view>

namespace model {

enum class unit_system { omega0, wavenumber };

// c in cm/fs (exact: 299 792 458 m/s).
inline constexpr double speed_of_light_cm_per_fs = 2.99792458e-5;
// k_B / (h c) in cm^-1 per kelvin.
inline constexpr double boltzmann_wavenumber_per_kelvin = 0.6950348004;

// "omega0" or "cm-1"; nothing for another name.
std::optional<unit_system> unit_system_named(std::string_view name);
std::string_view unit_system_name(unit_system u);
// The unit of times and of temperatures as a user reads them: "fs" and "K",
// or "1/omega0" and "beta_hbar".
std::string_view time_unit(unit_system u);

// rad/fs per cm^-1: 2 pi c (1.8836515673e-4).
double wavenumber_to_angular();

// An energy or a rate as written to the code's units (rad/fs or omega_0).
double energy_to_internal(unit_system u, double energy);
// A coefficient of a correlation function (an energy squared).
double energy_squared_to_internal(unit_system u, double value);
// A value of dimension energy^(3/2): lambda of an underdamped bath, whose
// reorganisation energy is lambda^2/(2 omega^2); (2 pi c)^(3/2) = w sqrt(w).
double energy_three_halves_to_internal(unit_system u, double value);
// A time as written to the code's units (fs or 1/omega_0): unchanged in both.
double time_to_internal(unit_system u, double time);
// The rate 1/tau_c of a correlation time.  Throws std::invalid_argument
// unless tau_c is positive and finite.
double correlation_time_to_rate(unit_system u, double tau_c);
// beta_hbar in the code's time unit: 1/(2 pi c k_B T/(h c)) for a
// temperature in kelvin, the value itself for "omega0".  Throws
// std::invalid_argument unless the temperature is positive and finite.
double temperature_to_beta_hbar(unit_system u, double temperature);

}  // namespace model
