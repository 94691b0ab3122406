#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "direct/generator.hpp"
#include "direct/nlevel_generator.hpp"
#include "direct/nlevel_solve.hpp"
#include "direct/solve.hpp"
#include "evolution/general_equations.hpp"
#include "evolution/nlevel_equations_ref.hpp"
#include "evolution/nlevel_propagator_ref.hpp"
#include "tests/direct/nlevel_cases.hpp"
#include "tests/support/two_level_states.hpp"

namespace {

using evolution::hierarchy_state;
using evolution::nlevel_state;
using nlevel_cases::complex;
using nlevel_cases::square_matrix;

double largest_derivative(const evolution::nlevel_equations_ref& eq, const nlevel_state& x) {
  nlevel_state d(eq.levels(), eq.n_regular());
  eq.evaluate(x, d);
  double worst = 0.0;
  for (std::size_t q = 0; q < d.size(); ++q) worst = std::max(worst, std::abs(d.data()[q]));
  return worst;
}

double largest_difference(const nlevel_state& a, const nlevel_state& b) {
  double worst = 0.0;
  for (std::size_t q = 0; q < a.size(); ++q) worst = std::max(worst, std::abs(a.data()[q] - b.data()[q]));
  return worst;
}

// The steady state is a stationary state of the reference's equations
// (every element), of unit trace and Hermitian, for every case.
TEST(NlevelSteadyState, IsStationaryUnderTheReferenceDerivative) {
  for (const nlevel_cases::system_case& c : nlevel_cases::several_systems()) {
    SCOPED_TRACE(c.name);
    const evolution::nlevel_equations_ref eq(c.system, c.nmax);
    EXPECT_EQ(direct::conserved_quantities(c.system), 0);
    const nlevel_state rho = direct::nlevel_steady_state(eq);
    const square_matrix r = rho.matrix(0);
    EXPECT_NEAR(std::abs(nlevel_cases::trace(r) - 1.0), 0.0, 1e-14);
    EXPECT_LE((r - model::adjoint(r)).largest_magnitude(), 1e-12);
    const double residual = largest_derivative(eq, rho);
    EXPECT_LE(residual, 1e-12);
    std::cout << "[ steady state ] " << c.name << ": largest derivative " << residual << "\n";
  }
}

// A long relaxation by the reference RK4 (from level 1, to t = 300) ends
// at the steady state, every element, within the relaxation's own
// convergence: its distance to the steady state at t = 200 is its change
// from then to t = 300, and at t = 300 it is 100 times closer.
TEST(NlevelSteadyState, AgreesWithALongReferenceRelaxation) {
  const nlevel_cases::system_case c = nlevel_cases::several_systems()[1];
  const evolution::nlevel_equations_ref eq(c.system, c.nmax);
  const nlevel_state rho = direct::nlevel_steady_state(eq);
  nlevel_state state(3, eq.n_regular());
  state.set_matrix(0, model::site_projector(3, 1));
  const evolution::nlevel_propagator_ref p(eq, 0.02);
  std::int32_t steps = 0;
  p.advance(state, 10000, steps);
  const nlevel_state earlier = state;
  p.advance(state, 5000, steps);
  const double converged = largest_difference(state, earlier);
  const double distance = largest_difference(state, rho);
  std::cout << "[ relaxation ] " << eq.n_regular() + 1 << " elements: change over t = 200..300 " << converged
            << ", distance to the steady state " << distance << "\n";
  // The relaxation heads for the steady state: at t = 200 its distance is
  // its remaining change, and at t = 300 it is closer still.
  EXPECT_NEAR(largest_difference(earlier, rho), converged, 0.01 * converged);
  EXPECT_LE(distance, 0.01 * converged);
  EXPECT_LE(distance, 1e-8);
  EXPECT_GT(largest_difference(earlier, nlevel_state(3, eq.n_regular())), 0.1);  // not the zero state
}

// The exp(-beta H)/Z of a Hermitian H by its eigenvectors.
square_matrix gibbs(const square_matrix& H, double beta) {
  Eigen::MatrixXcd h(H.size(), H.size());
  for (std::int32_t i = 0; i < H.size(); ++i)
    for (std::int32_t j = 0; j < H.size(); ++j) h(i, j) = H(i, j);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> es(h);
  const Eigen::VectorXd w = (-beta * es.eigenvalues().array()).exp();
  const Eigen::MatrixXcd g = es.eigenvectors() * (w / w.sum()).asDiagonal() * es.eigenvectors().adjoint();
  square_matrix out(H.size());
  for (std::int32_t i = 0; i < H.size(); ++i)
    for (std::int32_t j = 0; j < H.size(); ++j) out(i, j) = g(i, j);
  return out;
}

// At weak coupling the dimer's steady state tends to the Gibbs state of its
// Hamiltonian: within O(lambda), and closer at the smaller lambda.
TEST(NlevelSteadyState, WeaklyCoupledDimerIsNearTheGibbsState) {
  const double beta = 1.0;
  model::nlevel_system s;
  s.hamiltonian = square_matrix::from_rows({{0.5, 0.5}, {0.5, -0.5}});
  const square_matrix g = gibbs(s.hamiltonian, beta);
  std::vector<double> deviations;
  for (const double lambda : {0.02, 0.005}) {
    s.baths = model::each_site(2, nlevel_cases::drude_pade(lambda, 1.0, 2, true, beta));
    const evolution::nlevel_equations_ref eq(s, 4);
    const double deviation = (direct::nlevel_steady_state(eq).matrix(0) - g).largest_magnitude();
    std::cout << "[ dimer ] lambda " << lambda << ": |rho - Gibbs| = " << deviation << "\n";
    EXPECT_LE(deviation, 2.0 * lambda);
    deviations.push_back(deviation);
  }
  EXPECT_LT(deviations[1], 0.5 * deviations[0]);
  EXPECT_GT((g - 0.5 * square_matrix::identity(2)).largest_magnitude(), 0.2);  // the Gibbs state is not trivial
}

const model::pauli_coupling q_xyz{0.4, -0.3, 0.7};

std::vector<model::bath_terms> two_level_baths(const model::pauli_coupling& q, const model::pauli_coupling& r) {
  model::bath_terms a = nlevel_cases::drude_pade(0.1, 0.5, 2, true, 1.0);
  a.coupling = q;
  model::bath_terms b = nlevel_cases::underdamped(0.2, 0.3, 1.2, 1.0);
  b.coupling = r;
  return {a, b};
}

// For N = 2 the steady state is the two-level direct one of the same baths
// (direct::steady_state on general_equations), every element within 1e-10.
TEST(NlevelSteadyState, TwoLevelsAgreeWithTheTwoLevelSteadyState) {
  const auto baths = two_level_baths(q_xyz, {1.0, 0.0, 0.2});
  const evolution::general_equations general(1.0, baths, 4);
  const evolution::nlevel_equations_ref mine(model::two_level_system(1.0, baths), 4);
  const nlevel_state two = test_support::nlevel_copy(direct::steady_state(direct::assemble_generator(general)));
  const nlevel_state n = direct::nlevel_steady_state(mine);
  ASSERT_EQ(n.n_regular(), two.n_regular());
  const double difference = largest_difference(n, two);
  std::cout << "[ N = 2 ] steady states differ by " << difference << "\n";
  EXPECT_LE(difference, 1e-10);
  EXPECT_GT(std::abs(n.matrix(0)(0, 1)), 1e-3);  // a coupling with x and y parts leaves coherences
}

// Where a quantity besides the trace is conserved the steady state is
// refused, not returned: the commutation check counts the conserved
// operators besides 1.  Cases: couplings diagonal with a diagonal H (pure
// dephasing: the populations); couplings that are functions of a full H
// (the populations of H's eigenbasis, with rows of the generator that are
// not empty); a degenerate H whose coupling mixes only its degenerate
// levels; no bath at all.  And couplings that connect everything have none.
TEST(NlevelSteadyState, RefusesWhenTheEquilibriumIsNotUnique) {
  const model::bath_terms drude = nlevel_cases::drude_pade(0.1, 0.5, 1, false, 1.0);
  struct refusal_case {
    const char* name;
    model::nlevel_system system;
    std::int32_t conserved;
  };
  std::vector<refusal_case> cases;
  {
    model::nlevel_system s;
    s.hamiltonian = square_matrix::from_rows({{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.7}});
    s.baths = model::each_site(3, drude);
    cases.push_back({"pure dephasing on each site", s, 2});
  }
  {
    model::nlevel_system s;
    s.hamiltonian = nlevel_cases::three_level_hamiltonian();
    s.baths.push_back(model::on_coupling(s.hamiltonian * s.hamiltonian, drude));
    s.baths.push_back(model::on_coupling(s.hamiltonian, nlevel_cases::underdamped(0.1, 0.2, 0.7, 1.0)));
    cases.push_back({"couplings H^2 and H", s, 2});
  }
  {
    model::nlevel_system s;
    s.hamiltonian = square_matrix::from_rows({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}});
    s.baths.push_back(model::on_coupling(square_matrix::from_rows({{0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}), drude));
    cases.push_back({"a degenerate pair mixed by its coupling", s, 2});
  }
  {
    model::nlevel_system s;
    s.hamiltonian = square_matrix::from_rows({{0.5, 0.1}, {0.1, -0.5}});
    cases.push_back({"no bath", s, 1});
  }
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(direct::conserved_quantities(c.system), c.conserved);
    const evolution::nlevel_equations_ref eq(c.system, 3);
    try {
      (void)direct::nlevel_steady_state(eq);
      ADD_FAILURE() << "not refused";
    } catch (const direct::no_unique_equilibrium& e) {
      EXPECT_NE(std::string(e.what()).find("commutation check"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::to_string(c.conserved) + " quantit"), std::string::npos) << e.what();
    }
  }
  // The same degenerate H with a second coupling to level 3: unique.
  model::nlevel_system s = cases[2].system;
  s.baths.push_back(model::on_coupling(nlevel_cases::full_coupling(), drude));
  EXPECT_EQ(direct::conserved_quantities(s), 0);
  const nlevel_state rho = direct::nlevel_steady_state(evolution::nlevel_equations_ref(s, 3));
  EXPECT_LE(largest_derivative(evolution::nlevel_equations_ref(s, 3), rho), 1e-12);
  // One level: rho = 1, nothing else to conserve.
  model::nlevel_system one;
  one.hamiltonian = square_matrix::from_rows({{2.0}});
  one.baths.push_back(model::on_coupling(square_matrix::from_rows({{1.0}}), drude));
  EXPECT_EQ(direct::conserved_quantities(one), 0);
  EXPECT_NEAR(std::abs(direct::nlevel_steady_state(evolution::nlevel_equations_ref(one, 3)).matrix(0)(0, 0) - 1.0),
              0.0, 1e-14);
}

// Without baths the spectrum is exact: from rho = |0><0| of H's eigenbasis,
// S(omega) = sum_j |mu_j0|^2 / (eta - i (omega - omega_j0)), lines at the
// transition frequencies e_j - e_0 of H with weights |mu_0j|^2 (mu in
// H's eigenbasis).  H and mu are given in another basis.
TEST(NlevelSpectrum, WithoutCouplingTheLinesSitAtTheTransitionFrequencies) {
  model::nlevel_system s;
  s.hamiltonian = nlevel_cases::three_level_hamiltonian();
  Eigen::MatrixXcd h(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) h(i, j) = s.hamiltonian(i, j);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> es(h);
  const Eigen::MatrixXcd& V = es.eigenvectors();
  const Eigen::VectorXd& energy = es.eigenvalues();
  // mu in H's eigenbasis: transition dipoles 0.8 and 0.5i from level 0.
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Zero(3, 3);
  m(0, 1) = 0.8;
  m(0, 2) = complex(0.0, 0.5);
  m(1, 2) = 0.3;
  m = (m + m.adjoint()).eval();
  const Eigen::MatrixXcd mu_site = V * m * V.adjoint();
  const Eigen::MatrixXcd ground = V.col(0) * V.col(0).adjoint();
  square_matrix mu(3), rho(3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      mu(i, j) = mu_site(i, j);
      rho(i, j) = ground(i, j);
    }
  const evolution::nlevel_equations_ref eq(s, 3);
  ASSERT_EQ(eq.n_regular(), 0);
  nlevel_state equilibrium(3, 0);
  equilibrium.set_matrix(0, rho);
  const double eta = 0.02;
  std::vector<double> omegas;
  for (double w = -0.5; w <= 2.5; w += 0.001) omegas.push_back(w);
  const std::vector<complex> S =
      direct::dipole_spectrum(eq, direct::assemble_generator(eq), equilibrium, mu, omegas, eta);
  double worst = 0.0;
  for (std::size_t q = 0; q < omegas.size(); ++q) {
    complex expected = 0.0;
    for (int j = 1; j < 3; ++j)
      expected += std::norm(m(0, j)) / complex(eta, -(omegas[q] - (energy[j] - energy[0])));
    worst = std::max(worst, std::abs(S[q] - expected) / std::abs(expected));
  }
  EXPECT_LE(worst, 1e-10);
  // The local maxima of I = Re S: at the transitions, of heights |mu_0j|^2 / eta.
  std::vector<std::pair<double, double>> peaks;
  for (std::size_t q = 1; q + 1 < S.size(); ++q)
    if (S[q].real() > S[q - 1].real() && S[q].real() > S[q + 1].real()) peaks.emplace_back(omegas[q], S[q].real());
  ASSERT_EQ(peaks.size(), 2u);
  for (int j = 1; j < 3; ++j) {
    EXPECT_NEAR(peaks[j - 1].first, energy[j] - energy[0], 0.001);
    // (the other line's tail adds its share)
    EXPECT_NEAR(peaks[j - 1].second, std::norm(m(0, j)) / eta, 1e-2 * std::norm(m(0, j)) / eta);
  }
}

// The uncoupled dimer (J = 0) under a ground level, a weak Drude bath on
// each site: absorption lines at the two sites' transition frequencies
// (within a few lambda: the baths shift and broaden them), in the ratio of
// the squared transition dipoles.  Its populations are conserved, so the
// steady state is refused and the ground state |0><0|, stationary with
// every other element zero, is given.
TEST(NlevelSpectrum, UncoupledDimerAbsorbsAtItsTwoTransitionFrequencies) {
  const double e1 = 1.0, e2 = 1.5, lambda = 0.01;
  model::nlevel_system s;
  s.hamiltonian = square_matrix::from_rows({{0.0, 0.0, 0.0}, {0.0, e1, 0.0}, {0.0, 0.0, e2}});
  for (std::int32_t site = 2; site <= 3; ++site)
    s.baths.push_back(model::on_coupling(model::site_projector(3, site), nlevel_cases::drude_pade(lambda, 0.5, 2, false, 2.0)));
  const square_matrix mu = square_matrix::from_rows({{0.0, 1.0, -0.5}, {1.0, 0.0, 0.0}, {-0.5, 0.0, 0.0}});
  const evolution::nlevel_equations_ref eq(s, 5);
  EXPECT_THROW((void)direct::nlevel_steady_state(eq), direct::no_unique_equilibrium);
  nlevel_state ground(3, eq.n_regular());
  ground.set_matrix(0, model::site_projector(3, 1));
  ASSERT_EQ(largest_derivative(eq, ground), 0.0);
  std::vector<double> omegas;
  for (double w = 0.5; w <= 2.0; w += 0.0025) omegas.push_back(w);
  const std::vector<complex> S = direct::dipole_spectrum(eq, direct::assemble_generator(eq), ground, mu, omegas);
  std::vector<std::pair<double, double>> peaks;
  for (std::size_t q = 1; q + 1 < S.size(); ++q)
    if (S[q].real() > S[q - 1].real() && S[q].real() > S[q + 1].real()) peaks.emplace_back(omegas[q], S[q].real());
  for (const auto& p : peaks) std::printf("peak at %.4f: %.5g\n", p.first, p.second);
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_NEAR(peaks[0].first, e1, 3 * lambda);
  EXPECT_NEAR(peaks[1].first, e2, 3 * lambda);
  EXPECT_NEAR(peaks[0].second / peaks[1].second, 4.0, 0.2);
}

// The level swap 0 <-> 1 of a two-level hierarchy: sigma_x X sigma_x in
// every element.
hierarchy_state swapped(const hierarchy_state& x) {
  hierarchy_state y(x.n_regular());
  for (std::int32_t e = 0; e <= x.n_regular(); ++e) {
    y(1, e) = x(4, e);
    y(2, e) = x(3, e);
    y(3, e) = x(2, e);
    y(4, e) = x(1, e);
  }
  return y;
}

// For N = 2 with mu = sigma_x, S(omega) = F_12 + F_21, the transforms of the
// coherences of the hierarchy started from sigma_x rho_eq: F_12 is the
// two-level resolvent spectrum (direct::resolvent_spectrum, which reads
// rho12) of that start, and F_21 the same of the level-swapped system
// (omega_0 -> -omega_0, y -> -y, z -> -z, the start swapped).  They agree
// within 1e-9 of the largest |S|.
TEST(NlevelSpectrum, TwoLevelsAgreeWithTheTwoLevelResolvent) {
  const model::pauli_coupling r{1.0, 0.0, 0.2};
  const auto baths = two_level_baths(q_xyz, r);
  const auto swapped_baths = two_level_baths({q_xyz.x, -q_xyz.y, -q_xyz.z}, {r.x, -r.y, -r.z});
  const evolution::general_equations general(1.0, baths, 4);
  const evolution::general_equations general_swapped(-1.0, swapped_baths, 4);
  const evolution::nlevel_equations_ref mine(model::two_level_system(1.0, baths), 4);
  const square_matrix sigma_x = square_matrix::from_rows({{0.0, 1.0}, {1.0, 0.0}});

  const direct::sparse_matrix A = direct::assemble_generator(mine);
  const nlevel_state rho = direct::nlevel_steady_state(mine, A);
  nlevel_state start(2, rho.n_regular());
  for (std::int32_t e = 0; e <= rho.n_regular(); ++e) start.set_matrix(e, sigma_x * rho.matrix(e));
  const hierarchy_state start_two = test_support::two_level_copy(start);

  std::vector<double> omegas;
  for (double w = 0.2; w <= 2.0; w += 0.05) omegas.push_back(w);
  const std::vector<complex> S = direct::dipole_spectrum(mine, A, rho, sigma_x, omegas);
  const std::vector<complex> F12 =
      direct::resolvent_spectrum(direct::assemble_generator(general), start_two, omegas, 1);
  const std::vector<complex> F21 =
      direct::resolvent_spectrum(direct::assemble_generator(general_swapped), swapped(start_two), omegas, 1);
  double scale = 0.0, worst = 0.0;
  for (std::size_t q = 0; q < omegas.size(); ++q) {
    scale = std::max(scale, std::abs(S[q]));
    worst = std::max(worst, std::abs(S[q] - (F12[q] + F21[q])));
  }
  std::cout << "[ N = 2 ] absorption against the two-level resolvent: " << worst / scale << " of the largest |S|\n";
  EXPECT_LE(worst, 1e-9 * scale);
  const auto largest = std::max_element(S.begin(), S.end(), [](complex a, complex b) { return a.real() < b.real(); });
  EXPECT_NEAR(omegas[static_cast<std::size_t>(largest - S.begin())], 1.0, 0.15);  // the line near omega_0
}

// Against the transform of the correlation itself: sigma_x rho_eq propagated
// by the reference RK4 (step 0.01) until it has decayed, C(t) - c sampled
// at every step (c = Tr[mu rho_eq]^2, where C(t) ends) and transformed by
// Simpson's rule, with c's part i c / omega added: S(omega) within 1e-6 of
// the largest |S|, the error of the time steps and of the quadrature.
TEST(NlevelSpectrum, AgreesWithTheTransformOfAReferencePropagation) {
  const auto baths = two_level_baths(q_xyz, {1.0, 0.0, 0.2});
  const evolution::nlevel_equations_ref eq(model::two_level_system(1.0, baths), 4);
  const square_matrix mu = square_matrix::from_rows({{0.0, 1.0}, {1.0, 0.0}});
  const direct::sparse_matrix A = direct::assemble_generator(eq);
  const nlevel_state rho = direct::nlevel_steady_state(eq, A);
  const complex c = std::pow(nlevel_cases::trace(mu * rho.matrix(0)), 2);
  nlevel_state state(2, rho.n_regular());
  for (std::int32_t e = 0; e <= rho.n_regular(); ++e) state.set_matrix(e, mu * rho.matrix(e));
  std::vector<complex> decay{nlevel_cases::trace(mu * state.matrix(0)) - c};
  const evolution::nlevel_propagator_ref p(eq, 0.01);
  std::int32_t steps = 0;
  double recent = std::abs(decay[0]);
  while (steps < 20000 || recent > 1e-12 * std::abs(decay[0]) || decay.size() % 2 == 0) {
    ASSERT_LT(steps, 400000) << "the correlation does not decay";
    p.advance(state, 1, steps);
    decay.push_back(nlevel_cases::trace(mu * state.matrix(0)) - c);
    if (steps % 1000 == 0) recent = 0.0;
    recent = std::max(recent, std::abs(decay.back()));
  }
  const std::vector<double> omegas = {0.3, 0.8, 0.95, 1.05, 1.6, 3.0};
  const std::vector<complex> S = direct::dipole_spectrum(eq, A, rho, mu, omegas);
  double scale = 0.0;
  for (const complex v : S) scale = std::max(scale, std::abs(v));
  const double dt = 0.01;
  for (std::size_t q = 0; q < omegas.size(); ++q) {
    complex sum = 0.0;
    const std::size_t n = decay.size() - 1;  // even
    for (std::size_t k = 0; k <= n; ++k) {
      const double weight = (k == 0 || k == n) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0);
      sum += weight * decay[k] * std::exp(complex(0.0, omegas[q] * dt * static_cast<double>(k)));
    }
    const complex quadrature = sum * (dt / 3.0) + c * complex(0.0, 1.0 / omegas[q]);
    EXPECT_LE(std::abs(S[q] - quadrature), 1e-6 * scale) << "omega " << omegas[q] << ": " << S[q] << " against "
                                                         << quadrature;
    std::printf("omega %.2f: S %.6e%+.6ei, difference %.2e of the largest |S|\n", omegas[q], S[q].real(),
                S[q].imag(), std::abs(S[q] - quadrature) / scale);
  }
  std::printf("propagated to t = %.0f\n", steps * dt);
}

// absorption_spectrum is Re S with the steady state, and the values do not
// depend on the number of threads.
TEST(NlevelSpectrum, AbsorptionIsTheRealPartAndDoesNotDependOnThreads) {
  const nlevel_cases::system_case c = nlevel_cases::several_systems()[1];
  const evolution::nlevel_equations_ref eq(c.system, c.nmax);
  const square_matrix mu = nlevel_cases::full_coupling();
  std::vector<double> omegas;
  for (std::size_t q = 0; q < 2 * direct::resolvent_group + 5; ++q) omegas.push_back(-1.0 + 0.07 * q);
  const direct::sparse_matrix A = direct::assemble_generator(eq);
  const nlevel_state rho = direct::nlevel_steady_state(eq, A);
  const std::vector<complex> one = direct::dipole_spectrum(eq, A, rho, mu, omegas, 0.0, 1);
  const std::vector<complex> three = direct::dipole_spectrum(eq, A, rho, mu, omegas, 0.0, 3);
  const std::vector<double> I = direct::absorption_spectrum(eq, mu, omegas, 0.0, 2);
  for (std::size_t q = 0; q < omegas.size(); ++q) {
    EXPECT_EQ(one[q], three[q]) << omegas[q];
    EXPECT_EQ(I[q], one[q].real()) << omegas[q];
  }
}

// The solves run in the program's floating-point mode (flush to zero) but
// leave the caller's thread in its own: from a mode without flushing (set
// here, whatever an earlier test in this process left), a subnormal product
// stays subnormal after them, and the control bits are as they were.
TEST(NlevelSpectrum, LeavesTheCallersFloatingPointModeAsItWas) {
  const unsigned int entry_mode = _mm_getcsr();
  constexpr unsigned int flags = 0x3F;     // the exception flags, which computations set
  constexpr unsigned int flushing = 0x8040;  // flush to zero and denormals are zero
  _mm_setcsr(entry_mode & ~flushing);
  const unsigned int own = _mm_getcsr() & ~flags;
  const nlevel_cases::system_case c = nlevel_cases::several_systems()[1];
  const evolution::nlevel_equations_ref eq(c.system, 2);
  const direct::sparse_matrix A = direct::assemble_generator(eq);
  const nlevel_state rho = direct::nlevel_steady_state(eq, A);
  volatile double tiny = 1e-300;
  EXPECT_GT(tiny * 1e-10, 0.0);
  for (const int threads : {1, 2}) {
    (void)direct::dipole_spectrum(eq, A, rho, nlevel_cases::full_coupling(), {0.5, 1.0}, 0.0, threads);
    EXPECT_GT(tiny * 1e-10, 0.0) << threads << " threads: subnormals are flushed after the solves";
    EXPECT_EQ(_mm_getcsr() & ~flags, own) << threads << " threads";
  }
  _mm_setcsr(entry_mode);
}

TEST(NlevelSpectrum, RefusesWhatItCannotTake) {
  const nlevel_cases::system_case c = nlevel_cases::several_systems()[1];
  const evolution::nlevel_equations_ref eq(c.system, 2);
  const direct::sparse_matrix A = direct::assemble_generator(eq);
  const nlevel_state rho = direct::nlevel_steady_state(eq, A);
  const square_matrix mu = nlevel_cases::full_coupling();
  square_matrix not_hermitian = mu;
  not_hermitian(0, 2) = 0.3;
  try {
    (void)direct::dipole_spectrum(eq, A, rho, not_hermitian, {1.0});
    ADD_FAILURE() << "not refused";
  } catch (const model::system_error& e) {
    EXPECT_EQ(e.key(), "dipole[1][3]") << e.what();
  }
  EXPECT_THROW((void)direct::dipole_spectrum(eq, A, rho, square_matrix::identity(2), {1.0}), model::system_error);
  EXPECT_THROW((void)direct::dipole_spectrum(eq, A, rho, mu, {0.0}), std::invalid_argument);
  EXPECT_THROW((void)direct::dipole_spectrum(eq, A, rho, mu, {std::nan("")}, 0.1), std::invalid_argument);
  EXPECT_THROW((void)direct::dipole_spectrum(eq, A, rho, mu, {1.0}, -0.1), std::invalid_argument);
  EXPECT_THROW((void)direct::dipole_spectrum(eq, A, nlevel_state(3, 0), mu, {1.0}), std::invalid_argument);
  EXPECT_THROW((void)direct::dipole_spectrum(eq, direct::sparse_matrix(9, 9), rho, mu, {1.0}), std::invalid_argument);
  // With a broadening omega = 0 is a finite value.
  EXPECT_TRUE(std::isfinite(direct::dipole_spectrum(eq, A, rho, mu, {0.0}, 0.1)[0].real()));
  EXPECT_TRUE(direct::dipole_spectrum(eq, A, rho, mu, {}).empty());
}

}  // namespace
