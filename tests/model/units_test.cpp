// The two unit systems of a [system] description: the conversions against
// values computed here from the SI constants.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "model/units.hpp"

namespace {

using model::unit_system;

// Exact SI values: the speed of light, Planck's and Boltzmann's constants.
constexpr double c_m_per_s = 299792458.0;
constexpr double h_J_s = 6.62607015e-34;
constexpr double k_J_per_K = 1.380649e-23;
constexpr double pi = std::numbers::pi;

TEST(Units, Names) {
  EXPECT_EQ(model::unit_system_named("omega0"), unit_system::omega0);
  EXPECT_EQ(model::unit_system_named("cm-1"), unit_system::wavenumber);
  EXPECT_FALSE(model::unit_system_named("eV").has_value());
  EXPECT_FALSE(model::unit_system_named("cm^-1").has_value());
  EXPECT_EQ(model::unit_system_name(unit_system::wavenumber), "cm-1");
  EXPECT_EQ(model::time_unit(unit_system::wavenumber), "fs");
}

// 1 cm^-1 is 2 pi c = 1.8836515673e-4 rad/fs (0.18836515673 rad/ps): c from
// m/s to cm/fs here, by its own route.
TEST(Units, WavenumberToAngularFrequency) {
  const double c_cm_per_fs = c_m_per_s * 100.0 * 1e-15;
  EXPECT_NEAR(model::wavenumber_to_angular(), 2.0 * pi * c_cm_per_fs, 1e-15 * 2.0 * pi * c_cm_per_fs);
  EXPECT_NEAR(model::wavenumber_to_angular(), 1.8836515673e-4, 1e-14);
  EXPECT_NEAR(model::energy_to_internal(unit_system::wavenumber, 1000.0) * 1000.0, 188.36515673, 1e-8);
  const double w = model::wavenumber_to_angular();
  EXPECT_NEAR(model::energy_squared_to_internal(unit_system::wavenumber, 3.0), 3.0 * w * w, 1e-22);
  EXPECT_NEAR(model::energy_three_halves_to_internal(unit_system::wavenumber, 2.0), 2.0 * std::pow(w, 1.5), 1e-20);
  EXPECT_EQ(model::energy_three_halves_to_internal(unit_system::omega0, 2.0), 2.0);
  // omega0: the code's own units.
  EXPECT_EQ(model::energy_to_internal(unit_system::omega0, 12410.0), 12410.0);
  EXPECT_EQ(model::energy_squared_to_internal(unit_system::omega0, 0.3), 0.3);
  EXPECT_EQ(model::time_to_internal(unit_system::wavenumber, 50.0), 50.0);
}

// k_B T/(h c) at 300 K is 208.51 cm^-1, and beta_hbar = h/(2 pi k_B T) in
// fs from the SI constants (25.46 fs).
TEST(Units, TemperatureToBetaHbar) {
  const double T = 300.0;
  const double beta_hbar_fs = h_J_s / (2.0 * pi * k_J_per_K * T) * 1e15;
  const double beta = model::temperature_to_beta_hbar(unit_system::wavenumber, T);
  // The constant k_B/(h c) = 0.6950348004 has ten digits.
  EXPECT_NEAR(beta, beta_hbar_fs, 1e-9 * beta_hbar_fs);
  EXPECT_NEAR(beta, 25.4607, 1e-4);
  const double kT_wavenumber = 1.0 / (beta * model::wavenumber_to_angular());
  EXPECT_NEAR(kT_wavenumber, 208.51, 0.005);
  EXPECT_NEAR(kT_wavenumber, k_J_per_K * T / (h_J_s * c_m_per_s * 100.0), 1e-7);
  EXPECT_NEAR(model::temperature_to_beta_hbar(unit_system::wavenumber, 77.0), beta * 300.0 / 77.0, 1e-12);
  EXPECT_EQ(model::temperature_to_beta_hbar(unit_system::omega0, 2.5), 2.5);
}

// tau_c = 50 fs is the rate 0.02 /fs, which is 106.18 cm^-1.
TEST(Units, CorrelationTimeToRate) {
  const double rate = model::correlation_time_to_rate(unit_system::wavenumber, 50.0);
  EXPECT_EQ(rate, 1.0 / 50.0);
  EXPECT_NEAR(rate / model::wavenumber_to_angular(), 106.1767, 1e-4);
  EXPECT_EQ(model::correlation_time_to_rate(unit_system::omega0, 4.0), 0.25);
}

TEST(Units, RefusedValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const unit_system u : {unit_system::omega0, unit_system::wavenumber})
    for (const double x : {0.0, -1.0, inf, nan}) {
      EXPECT_THROW(model::temperature_to_beta_hbar(u, x), std::invalid_argument) << x;
      EXPECT_THROW(model::correlation_time_to_rate(u, x), std::invalid_argument) << x;
    }
}

}  // namespace
