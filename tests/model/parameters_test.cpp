// Bath constants and decay rates, bit for bit.
#include <gtest/gtest.h>

#include <cmath>

#include "model/parameters.hpp"

namespace {

using model::model_parameters;

model_parameters derived(std::int32_t Jmax = 3) {
  model_parameters p;
  p.Jmax = Jmax;
  model::derive_constants(p);
  return p;
}

struct constant_case {
  const char* name;
  double model_parameters::*field;
  double expected;
};

// Literals are the shortest decimal forms of the exact doubles.
const constant_case constants[] = {
    {"pi_single", &model_parameters::pi_single, 3.1415927410125732},
    {"two_pi_single", &model_parameters::two_pi_single, 6.2831854820251465},
    {"half_beta_hbar_gamma", &model_parameters::half_beta_hbar_gamma, 0.15000000000000002},
    {"x_squared", &model_parameters::x_squared, 0.022500000000000006},
    {"two_x_squared", &model_parameters::two_x_squared, 0.04500000000000001},
    {"pi_single_squared", &model_parameters::pi_single_squared, 9.869604950382893},
    {"x_cot_x", &model_parameters::x_cot_x, 0.9924887258384926},
    {"one_minus_x_cot_x", &model_parameters::one_minus_x_cot_x, 0.007511274161507431},
    {"gamma_x_cot_x", &model_parameters::gamma_x_cot_x, 0.09924887258384926},
    {"inv_beta_hbar", &model_parameters::inv_beta_hbar, 0.3333333333333333},
    {"gamma_squared_half", &model_parameters::gamma_squared_half, 0.005000000000000001},
    {"matsubara_remainder", &model_parameters::matsubara_remainder, 0.0012941555807522787},
    {"sigma_coeff_cc", &model_parameters::sigma_coeff_cc, 0.0004313851935840929},
    {"theta_coeff_a", &model_parameters::theta_coeff_a, 0.005000000000000001},
};

TEST(DeriveConstants, ScalarConstantsAreExact) {
  const model_parameters p = derived();
  for (const constant_case& c : constants) EXPECT_EQ(p.*c.field, c.expected) << c.name;
}

TEST(DeriveConstants, XCotXIsTheCosOverSinForm) {
  // x / tan x would be one unit in the last place lower.
  const model_parameters p = derived();
  EXPECT_NE(p.x_cot_x, p.half_beta_hbar_gamma / std::tan(p.half_beta_hbar_gamma));
}

TEST(DeriveConstants, ComplexCoefficientsAreExact) {
  const model_parameters p = derived();
  EXPECT_EQ(p.sigma_coeff_ac.real(), 0.0);
  EXPECT_FALSE(std::signbit(p.sigma_coeff_ac.real()));
  EXPECT_EQ(p.sigma_coeff_ac.imag(), 0.05);
  EXPECT_EQ(p.theta_coeff_c.real(), 0.0);
  // One unit in the last place below gamma x cot x / beta_hbar.
  EXPECT_EQ(p.theta_coeff_c.imag(), 0.03308295752794975);
  EXPECT_NE(p.theta_coeff_c.imag(), p.gamma_x_cot_x / p.beta_hbar);
}

TEST(DeriveConstants, RatesAreDampingAndSinglePrecisionMatsubaraFrequencies) {
  const model_parameters p = derived();
  ASSERT_EQ(p.rate.size(), 4u);
  EXPECT_EQ(p.rate[0], 0.1);
  EXPECT_EQ(p.rate[1], 2.094395160675049);
  EXPECT_EQ(p.rate[2], 4.188790321350098);
  EXPECT_EQ(p.rate[3], 6.2831854820251465);
  EXPECT_EQ(p.rate[3], p.two_pi_single);
}

TEST(DeriveConstants, RemainderShrinksWithEachExplicitMatsubaraTerm) {
  // The intermediate values of the Matsubara series for Jmax = 3 are the
  // remainders of Jmax = 0 .. 3.  The coefficient multiplies by the rounded
  // 1/beta_hbar; a division by beta_hbar differs for Jmax = 0, 1, 2.
  const double remainder[] = {0.007511274161507431, 0.0029414030951641964,
                              0.0018008898280459569, 0.0012941555807522787};
  const double coefficient[] = {0.00250375805383581, 0.0009804676983880653,
                                0.0006002966093486522, 0.0004313851935840929};
  for (std::int32_t Jmax = 0; Jmax <= 3; ++Jmax) {
    const model_parameters p = derived(Jmax);
    EXPECT_EQ(p.matsubara_remainder, remainder[Jmax]) << "Jmax " << Jmax;
    EXPECT_EQ(p.sigma_coeff_cc, coefficient[Jmax]) << "Jmax " << Jmax;
    ASSERT_EQ(p.rate.size(), static_cast<std::uint64_t>(Jmax) + 1);
    EXPECT_EQ(p.rate[0], 0.1);
  }
}

TEST(DeriveConstants, NegativeJmaxGivesNoRateArrayAndWritesNothing) {
  const model_parameters p = derived(-1);
  EXPECT_TRUE(p.rate.empty());
  EXPECT_EQ(p.matsubara_remainder, 0.007511274161507431);
}

}  // namespace
