#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "evolution/equations_propagator_ref.hpp"
#include "evolution/general_equations.hpp"
#include "evolution/nlevel_equations_ref.hpp"
#include "evolution/nlevel_propagator_ref.hpp"
#include "model/bath.hpp"
#include "model/system.hpp"
#include "tests/support/built_hierarchy.hpp"
#include "tests/support/two_level_states.hpp"

namespace {

using evolution::hierarchy_state;
using evolution::nlevel_state;
using model::square_matrix;
using complex = std::complex<double>;

double largest_difference(const square_matrix& a, const square_matrix& b) {
  return (a - b).largest_magnitude();
}

complex trace(const square_matrix& a) {
  complex t = 0.0;
  for (std::int32_t i = 0; i < a.size(); ++i) t += a(i, i);
  return t;
}

const model::pauli_coupling q_xyz{0.4, -0.3, 0.7};

// N = 2 with H = (omega_0/2) sigma_z and Q = x sigma_x + y sigma_y + z sigma_z
// is the two-level general path: the same hierarchy, the same derivative on
// a random state (every element, every link) up to rounding, and element 0
// of a 300-step run from a state with coherences within 1e-12.
TEST(NlevelEquations, TwoLevelsAgreeWithTheGeneralPath) {
  model::fixed_parameters program;
  model::bath_terms program_terms = model::bath_exponents(model::program_bath(program), program.beta_hbar);
  program_terms.coupling = q_xyz;
  const model::bath_terms drude_pade = model::bath_exponents(
      model::drude_bath(q_xyz, 0.1, 0.5, 2, model::bath_decomposition::pade, true), 2.0);
  const model::bath_terms underdamped =
      model::bath_exponents(model::underdamped_bath(q_xyz, 0.3, 0.2, 1.0, 1), 2.0);
  model::bath_terms second_underdamped =
      model::bath_exponents(model::underdamped_bath({0.0, 1.0, 0.2}, 0.2, 0.3, 0.8, 1, model::bath_decomposition::pade), 1.5);
  struct agreement_case {
    const char* name;
    std::vector<model::bath_terms> baths;
    std::int32_t nmax;
  };
  const std::vector<agreement_case> cases = {
      {"the program's bath on x, y and z", {program_terms}, 4},
      {"Pade Drude with its correction", {drude_pade}, 4},
      {"underdamped", {underdamped}, 4},
      {"Pade Drude and two underdamped baths", {drude_pade, underdamped, second_underdamped}, 3},
  };
  for (const agreement_case& c : cases) {
    SCOPED_TRACE(c.name);
    const double omega_0 = 1.0;
    const evolution::general_equations general(omega_0, c.baths, c.nmax);
    const evolution::nlevel_equations_ref mine(model::two_level_system(omega_0, c.baths), c.nmax);
    const std::int32_t n = general.n_regular();
    ASSERT_EQ(mine.n_regular(), n);
    ASSERT_EQ(mine.levels(), 2);

    const hierarchy_state random = test_support::random_state(n, 17);
    hierarchy_state d_general(n);
    evolution::evaluate_equations(general, random, d_general);
    const nlevel_state random_mine = test_support::nlevel_copy(random);
    nlevel_state d_mine(2, n);
    mine.evaluate(random_mine, d_mine);
    const nlevel_state d_general_copy = test_support::nlevel_copy(d_general);
    double scale = 0.0, worst = 0.0;
    for (std::int32_t e = 0; e <= n; ++e) {
      scale = std::max(scale, d_general_copy.matrix(e).largest_magnitude());
      worst = std::max(worst, largest_difference(d_general_copy.matrix(e), d_mine.matrix(e)));
    }
    EXPECT_LE(worst, 1e-14 * scale);

    hierarchy_state a(n);
    a(1, 0) = 0.3;
    a(4, 0) = 0.7;
    a(2, 0) = {0.25, -0.2};
    a(3, 0) = {0.25, 0.2};
    nlevel_state b = test_support::nlevel_copy(a);
    std::int32_t steps_a = 0, steps_b = 0;
    const double ST = 0.01;
    evolution::equations_propagator_ref(general, ST).advance(a, 300, steps_a);
    evolution::nlevel_propagator_ref(mine, ST).advance(b, 300, steps_b);
    EXPECT_EQ(steps_b, 300);
    const nlevel_state a_copy = test_support::nlevel_copy(a);
    const double difference = largest_difference(a_copy.matrix(0), b.matrix(0));
    EXPECT_LE(difference, 1e-12);
    const bool bitwise = std::memcmp(a_copy.element(0), b.element(0), 8 * sizeof(double)) == 0;
    std::cout << "[ N = 2 ] " << c.name << ": " << n + 1 << " elements, element 0 differs by " << difference
              << (bitwise ? " (bit for bit)" : " (not bit for bit)") << "\n";
    // It did move: the coherence turned and the bath acted on the populations.
    EXPECT_GT(std::abs(b.matrix(0)(0, 1) - complex(0.25, -0.2)), 1e-2);
    EXPECT_GT(std::abs(b.matrix(0)(0, 0) - 0.3), 1e-4);
  }
}

// A unitary V of three levels from two complex rotations, and H = V D V^dagger.
struct known_hamiltonian {
  square_matrix V;
  std::vector<double> energies;
  square_matrix H() const {
    square_matrix D(3);
    for (std::int32_t i = 0; i < 3; ++i) D(i, i) = energies[static_cast<std::size_t>(i)];
    return V * D * model::adjoint(V);
  }
  // exp(-i H t) = V exp(-i D t) V^dagger.
  square_matrix propagator(double t) const {
    square_matrix E(3);
    for (std::int32_t i = 0; i < 3; ++i) E(i, i) = std::exp(complex(0.0, -energies[static_cast<std::size_t>(i)] * t));
    return V * E * model::adjoint(V);
  }
};

known_hamiltonian three_level_hamiltonian() {
  const double a = 0.6, b = 1.1;
  square_matrix R1(3), R2(3);
  R1(0, 0) = std::cos(a);
  R1(0, 1) = -std::sin(a) * std::exp(complex(0.0, 0.4));
  R1(1, 0) = std::sin(a) * std::exp(complex(0.0, -0.4));
  R1(1, 1) = std::cos(a);
  R1(2, 2) = 1.0;
  R2(0, 0) = 1.0;
  R2(1, 1) = std::cos(b);
  R2(1, 2) = -std::sin(b) * std::exp(complex(0.0, -1.3));
  R2(2, 1) = std::sin(b) * std::exp(complex(0.0, 1.3));
  R2(2, 2) = std::cos(b);
  return {R1 * R2, {0.7, -0.2, 1.3}};
}

// A mixed state of three levels with coherences: (1/2)|psi><psi| + (1/2) diag(0.2, 0.3, 0.5).
square_matrix three_level_start() {
  const std::vector<complex> psi = {{0.6, 0.0}, {0.0, 0.48}, {-0.64 * 0.6, 0.64 * 0.8}};
  square_matrix rho(3);
  const double mixed[3] = {0.2, 0.3, 0.5};
  for (std::int32_t i = 0; i < 3; ++i)
    for (std::int32_t j = 0; j < 3; ++j)
      rho(i, j) = 0.5 * psi[static_cast<std::size_t>(i)] * std::conj(psi[static_cast<std::size_t>(j)]) +
                  (i == j ? 0.5 * mixed[i] : 0.0);
  return rho;
}

// Without baths rho(t) = U rho(0) U^dagger with U = exp(-i H t) from H's
// eigenvectors, and the trace stays 1.  The step's error is RK4's: halving
// the step divides it by about 16.
TEST(NlevelEquations, WithoutCouplingTheEvolutionIsUnitary) {
  const known_hamiltonian k = three_level_hamiltonian();
  model::nlevel_system s;
  s.hamiltonian = k.H();
  const evolution::nlevel_equations_ref eq(s, 4);
  ASSERT_EQ(eq.n_regular(), 0);
  const square_matrix rho0 = three_level_start();
  const double t_end = 5.0;
  const square_matrix U = k.propagator(t_end);
  const square_matrix expected = U * rho0 * model::adjoint(U);
  std::vector<double> errors;
  for (const std::int32_t steps_per_unit : {100, 200}) {
    nlevel_state state(3, 0);
    state.set_matrix(0, rho0);
    std::int32_t steps = 0;
    const evolution::nlevel_propagator_ref p(eq, 1.0 / steps_per_unit);
    p.advance(state, static_cast<std::int32_t>(t_end) * steps_per_unit, steps);
    errors.push_back(largest_difference(state.matrix(0), expected));
    EXPECT_LE(std::abs(trace(state.matrix(0)) - 1.0), 1e-14) << steps_per_unit;
    EXPECT_LE(largest_difference(state.matrix(0), model::adjoint(state.matrix(0))), 1e-15) << steps_per_unit;
    EXPECT_GT(largest_difference(state.matrix(0), rho0), 0.1);  // it moved
  }
  EXPECT_LE(errors[1], 1e-10);
  EXPECT_GT(errors[0] / errors[1], 12.0);
  EXPECT_LT(errors[0] / errors[1], 20.0);
}

// With baths on sites and on a full coupling, element 0 keeps its trace and
// stays Hermitian, while the baths make it leave the unitary path.
TEST(NlevelEquations, TraceAndHermiticityAreKept) {
  const known_hamiltonian k = three_level_hamiltonian();
  model::nlevel_system s;
  s.hamiltonian = k.H();
  s.baths = model::each_site(
      3, model::bath_exponents(model::drude_bath({0.0, 0.0, 1.0}, 0.1, 0.5, 1, model::bath_decomposition::pade, true), 2.0));
  s.baths.push_back(model::on_coupling(
      square_matrix::from_rows({{0.0, {0.5, 0.5}, 0.2}, {{0.5, -0.5}, 1.0, 0.0}, {0.2, 0.0, -1.0}}),
      model::bath_exponents(model::underdamped_bath({0.0, 0.0, 1.0}, 0.3, 0.2, 1.0, 1), 2.0)));
  const evolution::nlevel_equations_ref eq(s, 3);
  ASSERT_EQ(eq.n_regular() + 1, 55);  // C(2 + 9, 9) over 3 x 2 + 3 terms
  nlevel_state state(3, eq.n_regular());
  const square_matrix rho0 = three_level_start();
  state.set_matrix(0, rho0);
  std::int32_t steps = 0;
  evolution::nlevel_propagator_ref(eq, 0.01).advance(state, 300, steps);
  const square_matrix rho = state.matrix(0);
  EXPECT_LE(std::abs(trace(rho) - 1.0), 1e-13);
  EXPECT_LE(largest_difference(rho, model::adjoint(rho)), 1e-14);
  const square_matrix U = k.propagator(3.0);
  EXPECT_GT(largest_difference(rho, U * rho0 * model::adjoint(U)), 1e-2);
}

// The Gibbs state exp(-beta H)/Z of a 2 x 2 Hermitian H = a + b.sigma:
// exp(-beta H) = exp(-beta a) (cosh(beta |b|) - sinh(beta |b|) b.sigma/|b|).
square_matrix two_level_gibbs(const square_matrix& H, double beta) {
  const double a = 0.5 * (H(0, 0).real() + H(1, 1).real());
  const double bz = 0.5 * (H(0, 0).real() - H(1, 1).real());
  const double bx = H(1, 0).real(), by = H(1, 0).imag();
  const double b = std::sqrt(bx * bx + by * by + bz * bz);
  const double c = std::cosh(beta * b), sh = std::sinh(beta * b);
  square_matrix g(2);
  g(0, 0) = c - sh * bz / b;
  g(1, 1) = c + sh * bz / b;
  g(0, 1) = -sh * complex(bx, -by) / b;
  g(1, 0) = -sh * complex(bx, by) / b;
  (void)a;  // exp(-beta a) cancels in the normalisation
  return (1.0 / (2.0 * c)) * g;
}

// A dimer (detuning 1, hopping 0.5) with one weak Drude bath on each site
// ("each site") relaxes from site 1 to within O(lambda) of the Gibbs state
// of its Hamiltonian at the baths' temperature.
TEST(NlevelEquations, WeaklyCoupledDimerRelaxesToTheGibbsState) {
  const double lambda = 0.05, beta = 1.0;
  model::nlevel_system s;
  s.hamiltonian = square_matrix::from_rows({{0.5, 0.5}, {0.5, -0.5}});
  s.baths = model::each_site(2, model::bath_exponents(model::drude_bath({0.0, 0.0, 1.0}, lambda, 1.0, 2,
                                                                        model::bath_decomposition::pade, true),
                                                      beta));
  const evolution::nlevel_equations_ref eq(s, 3);
  nlevel_state state(2, eq.n_regular());
  state.set_matrix(0, model::site_projector(2, 1));
  const square_matrix gibbs = two_level_gibbs(s.hamiltonian, beta);
  const double start = largest_difference(state.matrix(0), gibbs);
  std::int32_t steps = 0;
  evolution::nlevel_propagator_ref(eq, 0.04).advance(state, 5000, steps);
  const double end = largest_difference(state.matrix(0), gibbs);
  std::cout << "[ dimer ] " << eq.n_regular() + 1 << " elements; |rho - Gibbs| from " << start << " to " << end
            << " at t = 200 (lambda = " << lambda << ")\n";
  EXPECT_GT(start, 0.3);
  EXPECT_LE(end, 0.25 * lambda);
  // Not the state of infinite temperature: the ground state's share is the bath's temperature's.
  EXPECT_GT(largest_difference(state.matrix(0), 0.5 * square_matrix::identity(2)), 0.2);
}

// Shapes the equations and the propagator do not take are refused.
TEST(NlevelEquations, RefusesWhatItCannotTake) {
  model::nlevel_system s;
  s.hamiltonian = square_matrix::from_rows({{1.0, 0.0}, {0.0, 2.0}});
  s.baths.push_back(model::on_coupling(model::site_projector(3, 1),
                                       model::bath_exponents(model::drude_bath({0.0, 0.0, 1.0}, 0.1, 1.0, 0), 1.0)));
  EXPECT_THROW(evolution::nlevel_equations_ref(s, 2), model::system_error);
  s.baths.clear();
  EXPECT_THROW(evolution::nlevel_equations_ref(s, 0), std::invalid_argument);
  const evolution::nlevel_equations_ref eq(s, 2);
  EXPECT_THROW(evolution::nlevel_propagator_ref(eq, 0.0), std::invalid_argument);
  EXPECT_THROW(evolution::nlevel_propagator_ref(eq, std::nan("")), std::invalid_argument);
  nlevel_state wrong(3, 0);
  std::int32_t steps = 0;
  EXPECT_THROW(evolution::nlevel_propagator_ref(eq, 0.01).advance(wrong, 1, steps), std::invalid_argument);
  EXPECT_EQ(steps, 0);
  EXPECT_THROW(nlevel_state(0, 0), std::invalid_argument);
}

}  // namespace

// The estimate of a state's bytes, which plan and the study's memory rule
// read, against the state's own storage; beyond the address range it says
// so rather than wrapping around.
TEST(NlevelState, BytesEstimateIsTheStorage) {
  const std::pair<std::int32_t, std::int32_t> shapes[] = {{1, 0}, {2, 83}, {3, 9}, {7, 125}};
  for (const auto& [levels, n_regular] : shapes) {
    const nlevel_state s(levels, n_regular);
    EXPECT_EQ(evolution::nlevel_state_bytes(levels, n_regular), s.size() * sizeof(double))
        << levels << " levels, n_regular " << n_regular;
  }
  EXPECT_EQ(evolution::nlevel_state_bytes(100'000, 2'000'000'000), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(evolution::nlevel_state_bytes(2'000'000'000, 0), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(evolution::nlevel_state_bytes(0, 5), 0u);
}
