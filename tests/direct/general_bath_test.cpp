#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "direct/generator.hpp"
#include "direct/solve.hpp"
#include "driver/run.hpp"
#include "evolution/general_equations.hpp"
#include "fastengine/equations_propagator.hpp"
#include "tests/support/built_hierarchy.hpp"
#include "model/bath.hpp"
#include "model/setup.hpp"

namespace {

using evolution::hierarchy_state;
using model::complex;

// The program's bath given as a general bath has the program's equilibrium
// (within 1e-8: the program's Matsubara terms use a single-precision pi).
TEST(GeneralBathSolves, ProgramBathHasTheProgramsEquilibrium) {
  const auto h = test_support::build(3, 8);
  const evolution::general_equations eq(
      h->params.omega_0, {model::bath_exponents(model::program_bath(h->params), h->params.beta_hbar)}, 8);
  const hierarchy_state program = direct::steady_state(h->system());
  const hierarchy_state general = direct::steady_state(direct::assemble_generator(eq));
  EXPECT_LT(direct::equilibrium_distance(program, general), 1e-8);
  EXPECT_GT(program(1, 0).real(), 0.05);  // not the bare spin's 0.047
}

// Two baths with the correction, an underdamped one and explicit exponents:
// the direct equilibrium is a stationary state of the equations as the
// element-wise derivative evaluates them (independent of the assembly), and
// a stretch of time stepping from it stays there.
TEST(GeneralBathSolves, SteadyStateIsStationaryForSeveralBaths) {
  const double beta = 2.0;
  const std::vector<model::bath_terms> baths = {
      model::bath_exponents(model::drude_bath({0.0, 0.0, 0.5}, 0.05, 0.5, 2, model::bath_decomposition::pade, true), beta),
      model::bath_exponents(model::underdamped_bath({1.0, 0.0, 0.0}, 0.3, 0.2, 1.2, 1), beta),
      model::bath_exponents(model::exponent_bath({0.3, 0.3, 0.0}, {0.02}, {0.8}, {-0.01}, {0.8}), beta)};
  const evolution::general_equations eq(1.0, baths, 5);
  const hierarchy_state rho = direct::steady_state(direct::assemble_generator(eq));
  EXPECT_NEAR((rho(1, 0) + rho(4, 0)).real(), 1.0, 1e-14);
  EXPECT_NEAR(std::abs(rho(3, 0) - std::conj(rho(2, 0))), 0.0, 1e-12);
  hierarchy_state d(eq.n_regular());
  evolution::evaluate_equations(eq, rho, d);
  double worst = 0.0;
  for (std::int32_t e = 0; e <= eq.n_regular(); ++e)
    for (int i = 1; i <= 4; ++i) worst = std::max(worst, std::abs(d(i, e)));
  EXPECT_LT(worst, 1e-12);
  hierarchy_state stepped(eq.n_regular());
  for (std::int32_t e = 0; e <= eq.n_regular(); ++e) stepped.slot(e) = rho.slot(e);
  std::int32_t steps = 0;
  fastengine::equations_propagator(eq, 0.01, 1).advance(stepped, 2000, steps);
  EXPECT_LT(direct::equilibrium_distance(stepped, rho), 1e-11);
}

// Weak coupling: the equilibrium tends to the bare spin's Gibbs state,
// rho11 / rho22 = exp(-beta_hbar omega_0), the deviation shrinking with lambda.
TEST(GeneralBathSolves, WeakCouplingGivesTheGibbsState) {
  const double beta = 3.0;
  double previous = 1.0;
  for (const double lambda : {1e-2, 1e-3}) {
    const evolution::general_equations eq(
        1.0, {model::bath_exponents(model::drude_bath({1.0, 0.0, 0.0}, lambda, 0.5, 3, model::bath_decomposition::pade, true), beta)}, 4);
    const hierarchy_state rho = direct::steady_state(direct::assemble_generator(eq));
    const double deviation = std::abs(rho(1, 0).real() / rho(4, 0).real() / std::exp(-beta) - 1.0);
    EXPECT_LT(deviation, 20.0 * lambda) << "lambda " << lambda;
    EXPECT_LT(deviation, previous);
    previous = deviation;
  }
}

// The underdamped bath's vibrational mode puts side bands into the spectrum
// after the pi/2 pulse: with weak damping, peaks of |F| one mode frequency
// on either side of the main line.
TEST(GeneralBathSolves, UnderdampedBathHasVibronicSideBands) {
  const double omega_b = 0.4, beta = 3.0;
  const std::vector<model::bath_terms> baths = {
      model::bath_exponents(model::underdamped_bath({0.1, 0.0, 0.5}, 0.25, 0.04, omega_b, 1), beta)};
  const evolution::general_equations eq(1.0, baths, 10);
  const direct::sparse_matrix A = direct::assemble_generator(eq);
  const hierarchy_state rho = direct::steady_state(A);
  model::model_parameters p;
  model::derive_constants(p);
  const model::liouville_operators ops = model::build_operators(p);
  hierarchy_state pulsed(eq.n_regular());
  driver::apply_pulse(ops, rho, pulsed);
  std::vector<double> omegas;
  for (double w = 0.3; w <= 1.7; w += 0.005) omegas.push_back(w);
  const std::vector<complex> F = direct::resolvent_spectrum(A, pulsed, omegas, 1);
  std::vector<std::pair<double, double>> peaks;  // (omega, |F|) of the local maxima
  for (std::size_t k = 1; k + 1 < F.size(); ++k)
    if (std::abs(F[k]) > std::abs(F[k - 1]) && std::abs(F[k]) > std::abs(F[k + 1]))
      peaks.emplace_back(omegas[k], std::abs(F[k]));
  for (const auto& pk : peaks) std::printf("peak at %.3f: %.4g\n", pk.first, pk.second);
  ASSERT_GE(peaks.size(), 3u);
  const auto main = *std::max_element(peaks.begin(), peaks.end(),
                                      [](const auto& a, const auto& b) { return a.second < b.second; });
  auto peak_near = [&](double w) {
    for (const auto& pk : peaks)
      if (std::abs(pk.first - w) <= 0.03) return true;
    return false;
  };
  EXPECT_TRUE(peak_near(main.first - omega_b)) << "main line at " << main.first;
  EXPECT_TRUE(peak_near(main.first + omega_b)) << "main line at " << main.first;
  EXPECT_NEAR(main.first, 1.0, 0.15);
}

}  // namespace
