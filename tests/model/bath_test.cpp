#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "model/bath.hpp"

namespace {

using model::bath_decomposition;
using model::complex;

const model::pauli_coupling q_xz{0.5, 0.0, 0.5};

// The exponential terms of each kind of bath against C(t) integrated
// numerically from its spectral density, at several times: the terms and the
// conventions agree (Matsubara with enough terms that the rest is below
// 1e-9 at these times, Pade with few).
TEST(BathExponents, CorrelationFromTermsMatchesSpectralDensity) {
  struct bath_case {
    const char* name;
    model::bath_description bath;
    double beta_hbar;
    double tolerance;  // relative to max |C|
  };
  const std::vector<bath_case> cases = {
      {"drude matsubara", model::drude_bath(q_xz, 0.2, 0.5, 40), 2.0, 1e-7},
      {"drude pade", model::drude_bath(q_xz, 0.2, 0.5, 6, bath_decomposition::pade), 3.0, 1e-5},
      {"underdamped matsubara", model::underdamped_bath(q_xz, 0.3, 0.1, 1.0, 40), 2.0, 1e-7},
      {"underdamped pade", model::underdamped_bath(q_xz, 0.3, 0.4, 1.5, 6, bath_decomposition::pade), 5.0, 1e-6},
  };
  for (const bath_case& c : cases) {
    const model::bath_terms terms = model::bath_exponents(c.bath, c.beta_hbar);
    const auto J = [&](double w) { return model::spectral_density(c.bath, w); };
    double scale = 0.0;
    std::vector<std::pair<complex, complex>> values;
    for (const double t : {0.5, 1.0, 2.5, 6.0}) {
      const complex from_terms = model::correlation_from_terms(terms, t);
      const complex integral =
          model::correlation_from_spectral_density(J, c.beta_hbar, t, model::smooth_beyond(c.bath));
      values.emplace_back(from_terms, integral);
      scale = std::max(scale, std::abs(integral));
    }
    for (std::size_t k = 0; k < values.size(); ++k)
      EXPECT_LE(std::abs(values[k].first - values[k].second), c.tolerance * scale)
          << c.name << " sample " << k << ": " << values[k].first << " vs " << values[k].second;
  }
}

// The Pade approximant of coth(x/2) is far closer than the Matsubara sum
// with as many poles, and its poles are real and ascending.
TEST(BathExponents, PadePolesApproximateCoth) {
  for (const int n : {1, 3, 6}) {
    const auto pade = model::thermal_poles(bath_decomposition::pade, n);
    const auto matsubara = model::thermal_poles(bath_decomposition::matsubara, n);
    ASSERT_EQ(pade.size(), static_cast<std::size_t>(n));
    for (std::size_t j = 1; j < pade.size(); ++j) EXPECT_GT(pade[j].xi, pade[j - 1].xi);
    for (const double x : {0.5, 2.0, 5.0}) {
      auto approx = [x](const std::vector<model::thermal_pole>& poles) {
        double s = 2.0 / x;
        for (const auto& p : poles) s += 4.0 * p.eta * x / (x * x + p.xi * p.xi);
        return s;
      };
      const double exact = 1.0 / std::tanh(x / 2.0);
      EXPECT_LT(std::abs(approx(pade) - exact), std::abs(approx(matsubara) - exact)) << n << " " << x;
      if (n == 6) {
        EXPECT_LT(std::abs(approx(pade) - exact), 1e-12) << x;
      }
    }
  }
}

// The program's bath: Q = D_t sigma_x + (D_l/2) sigma_z, lambda = gamma/2,
// its damping term and Matsubara weights as the program's constants have
// them, and a correction delta equal to the program's remainder / beta_hbar.
TEST(BathExponents, ProgramBathHasTheProgramsConstants) {
  model::model_parameters p;
  model::derive_constants(p);
  const model::bath_description d = model::program_bath(p);
  const model::bath_terms b = model::bath_exponents(d, p.beta_hbar);
  EXPECT_EQ(b.coupling.x, p.coupling_transverse);
  EXPECT_EQ(b.coupling.z, p.coupling_longitudinal / 2.0);
  ASSERT_EQ(b.exponents.size(), static_cast<std::size_t>(p.Jmax + 1));
  // The damping term: -n Theta0 = -i n (c_real [V, .] + i c_imag {V, .}).
  EXPECT_NEAR(b.exponents[0].c_real.real(), p.theta_coeff_c.imag(), 1e-15);
  EXPECT_NEAR(b.exponents[0].c_imag.real(), -p.theta_coeff_a, 1e-15);
  for (int k = 1; k <= p.Jmax; ++k) {
    // The program's rates and weights use a single-precision pi.
    EXPECT_NEAR(b.exponents[k].nu.real(), p.rate[k], 1e-6 * p.rate[k]);
    const double weight = p.rate[k] / p.beta_hbar * p.two_x_squared /
                          (k * k * p.pi_single_squared - p.x_squared);
    EXPECT_NEAR(b.exponents[k].c_real.real(), weight, 1e-6 * weight);
  }
  EXPECT_NEAR(b.correction, p.sigma_coeff_cc, 1e-6 * std::abs(p.sigma_coeff_cc));
}

// Terms of Re C and Im C at the same rate are one term; an exponent bath's
// J is the one of its imaginary terms.
TEST(BathExponents, ExponentBathMergesRatesAndHasItsJ) {
  const auto d = model::exponent_bath({0.0, 0.0, 1.0}, {0.1, 0.02}, {0.5, 3.0}, {-0.05}, {0.5});
  const auto b = model::bath_exponents(d, 1.0);
  ASSERT_EQ(b.exponents.size(), 2u);
  EXPECT_EQ(b.exponents[0].c_real, complex(0.1));
  EXPECT_EQ(b.exponents[0].c_imag, complex(-0.05));
  // A Drude bath's J from its own Im C term: -lambda gamma exp(-gamma t).
  const auto drude = model::drude_bath(q_xz, 0.2, 0.5, 0);
  const auto as_exponents = model::exponent_bath(q_xz, {}, {}, {-0.2 * 0.5}, {0.5});
  for (const double w : {0.1, 1.0, 7.0})
    EXPECT_NEAR(model::spectral_density(as_exponents, w), model::spectral_density(drude, w), 1e-15);
}

// Every bad description names its key.
TEST(BathDescription, BadKeysAreNamed) {
  struct bad_case {
    std::vector<std::pair<std::string, model::bath_value>> keys;
    std::string key;  // the key the error names
  };
  using V = model::bath_value;
  const V drude = std::string("drude"), under = std::string("underdamped"), expo = std::string("exponents");
  const V q = q_xz;
  const std::vector<bad_case> cases = {
      {{{"type", std::string("ohmic")}}, "type"},
      {{{"colour", 1.0}}, "colour"},
      {{{"type", drude}, {"coupling", q}, {"lambda", -0.1}}, "lambda"},
      {{{"type", drude}, {"coupling", q}, {"gamma", 0.0}}, "gamma"},
      {{{"type", under}, {"omega", -1.0}}, "omega"},
      {{{"terms", std::int64_t{-1}}}, "terms"},
      {{{"terms", 2.5}}, "terms"},
      {{{"type", drude}, {"coupling", model::pauli_coupling{}}, {"lambda", 0.1}, {"gamma", 0.1}}, "coupling"},
      {{{"type", drude}, {"coupling", q}, {"lambda", 0.1}, {"gamma", 0.1}, {"omega", 1.0}}, "omega"},
      {{{"type", under}, {"coupling", q}, {"lambda", 0.1}, {"gamma", 0.1}, {"correction", true}}, "correction"},
      {{{"type", under}, {"coupling", q}, {"lambda", 0.1}, {"gamma", 2.0}, {"omega", 1.0}}, "gamma"},
      {{{"type", drude}, {"coupling", q}, {"gamma", 0.1}}, "lambda"},
      {{{"type", expo}, {"coupling", q}, {"ck_real", std::vector<complex>{1.0, 2.0}},
        {"vk_real", std::vector<complex>{1.0}}}, "vk_real"},
      {{{"type", expo}, {"coupling", q}, {"ck_imag", std::vector<complex>{1.0}},
        {"vk_imag", std::vector<complex>{complex(0.0, 1.0)}}}, "vk_imag"},
      {{{"type", expo}, {"coupling", q}, {"ck_real", std::vector<complex>{1.0}}}, "vk_real"},
      {{{"type", expo}, {"coupling", q}, {"lambda", 1.0}}, "lambda"},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    model::bath_description d;
    try {
      for (const auto& [k, v] : cases[c].keys) d.set(k, v);
      d.check();
      ADD_FAILURE() << "case " << c << " was accepted";
    } catch (const model::bath_key_error& e) {
      EXPECT_EQ(e.key(), cases[c].key) << "case " << c << ": " << e.what();
    }
  }
  EXPECT_THROW(model::bath_exponents(model::drude_bath(q_xz, 0.1, 0.1, 2), 0.0), model::bath_key_error);
  // gamma on the first Matsubara pole 2 pi / beta_hbar.
  EXPECT_THROW(model::bath_exponents(model::drude_bath(q_xz, 0.1, 2.0 * std::numbers::pi, 2), 1.0),
               model::bath_key_error);
}

}  // namespace
