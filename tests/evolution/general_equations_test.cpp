#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "evolution/equations_propagator_ref.hpp"
#include "evolution/general_equations.hpp"
#include "tests/support/built_hierarchy.hpp"
#include "model/bath.hpp"

namespace {

using evolution::hierarchy_state;
using model::complex;

std::vector<model::bath_terms> program_bath_terms(const model::model_parameters& p) {
  return {model::bath_exponents(model::program_bath(p), p.beta_hbar)};
}

// The program's bath given as a general bath: the same element numbering,
// the same damping up to the single-precision pi of the program's Matsubara
// frequencies, a derivative within 1e-6 relative on random states, and
// element 0 of a short run (500 steps from the program's start) within 1e-7
// of the program's plain path.
TEST(GeneralEquations, ProgramBathAgreesWithTheProgramsPath) {
  const auto h = test_support::build(3, 8);
  const evolution::general_equations general(h->params.omega_0, program_bath_terms(h->params), h->params.nmax);
  const std::int32_t n = h->table.n_regular;
  ASSERT_EQ(general.n_regular(), n);
  for (std::int32_t e = 0; e <= n; ++e)
    for (int k = 0; k <= 3; ++k) {
      ASSERT_EQ(general.table().index(k, e), h->table.index_table(k, e));
      ASSERT_EQ(general.table().minus_link(k, e), h->table.minus_link(k, e));
      ASSERT_EQ(general.table().plus_link(k, e), h->table.plus_link(k, e));
    }

  const hierarchy_state state = test_support::random_state(n, 5);
  hierarchy_state program(n), mine(n);
  evolution::LIOUVILLE(h->system(), state, program);
  evolution::evaluate_equations(general, state, mine);
  double scale = 0.0, worst = 0.0;
  for (std::int32_t e = 0; e <= n; ++e)
    for (int i = 1; i <= 4; ++i) {
      scale = std::max(scale, std::abs(program(i, e)));
      worst = std::max(worst, std::abs(program(i, e) - mine(i, e)));
    }
  EXPECT_LE(worst, 1e-6 * scale);

  hierarchy_state a(n), b(n);
  const double e3 = std::exp(3.0);
  a(1, 0) = b(1, 0) = 1.0 / (1.0 + e3);
  a(4, 0) = b(4, 0) = e3 / (1.0 + e3);
  a(2, 0) = b(2, 0) = {0.3, -0.1};  // a coherence, so that every part of the equations acts
  a(3, 0) = b(3, 0) = {0.3, 0.1};
  std::int32_t steps_a = 0, steps_b = 0;
  // The program's equations element by element are LIOUVILLE bit for bit
  // (hierarchy_equations_test), so this is the program's plain path.
  const evolution::program_equations program_eq(h->system());
  evolution::equations_propagator_ref(program_eq, h->params.ST).advance(a, 500, steps_a);
  evolution::equations_propagator_ref(general, h->params.ST).advance(b, 500, steps_b);
  EXPECT_EQ(steps_b, 500);
  for (int i = 1; i <= 4; ++i) EXPECT_LE(std::abs(a(i, 0) - b(i, 0)), 1e-7) << "component " << i;
  EXPECT_GT(std::abs(a(2, 0) - complex(0.3, -0.1)), 1e-2);  // it did move
}

// Blocks plus damping rebuild the derivative up to rounding, for two baths
// with the correction, an underdamped bath and a bath of exponents.
TEST(GeneralEquations, BlocksRebuildTheDerivative) {
  const std::vector<model::bath_terms> baths = {
      model::bath_exponents(model::drude_bath({0.0, 0.0, 1.0}, 0.1, 0.5, 2, model::bath_decomposition::pade, true), 2.0),
      model::bath_exponents(model::underdamped_bath({0.5, 0.2, 0.0}, 0.3, 0.2, 1.0, 1), 2.0),
      model::bath_exponents(model::exponent_bath({1.0, 0.0, 0.3}, {0.1}, {complex(0.5, 0.2)}, {-0.05}, {0.7}), 2.0)};
  const evolution::general_equations eq(1.0, baths, 3);
  const std::int32_t n = eq.n_regular();
  ASSERT_EQ(n + 1, 45);  // C(2 + 8, 8) elements over 3 + 3 + 2 terms
  const hierarchy_state state = test_support::random_state(n, 9);
  hierarchy_state d(n);
  evolution::evaluate_equations(eq, state, d);
  std::vector<evolution::coupling_block> blocks;
  for (std::int32_t e = 0; e <= n; ++e) {
    blocks.clear();
    eq.blocks(e, blocks);
    for (int i = 1; i <= 4; ++i) {
      complex sum = -eq.damping(e) * state(i, e);
      double scale = std::abs(sum);
      for (const auto& b : blocks)
        for (int c = 1; c <= 4; ++c) {
          sum += b.M(i, c) * state(c, b.slot);
          scale += std::abs(b.M(i, c) * state(c, b.slot));
        }
      ASSERT_LE(std::abs(sum - d(i, e)), 1e-14 * scale + 1e-300) << "element " << e << " component " << i;
    }
  }
}

// Without coupling (lambda = 0) rho precesses freely: rho12(t) = rho12(0)
// exp(-i omega_0 t), the populations stay, and no auxiliary element moves.
TEST(GeneralEquations, UncoupledBathLeavesFreePrecession) {
  const std::vector<model::bath_terms> baths = {
      model::bath_exponents(model::underdamped_bath({1.0, 0.0, 0.0}, 0.0, 0.1, 1.0, 2), 1.0),
      model::bath_exponents(model::drude_bath({0.0, 0.0, 1.0}, 0.0, 0.3, 1, model::bath_decomposition::matsubara, true), 1.0)};
  const double omega_0 = 1.3, ST = 0.01;
  const evolution::general_equations eq(omega_0, baths, 4);
  hierarchy_state s(eq.n_regular());
  s(1, 0) = 0.25;
  s(4, 0) = 0.75;
  s(2, 0) = {0.2, 0.1};
  s(3, 0) = {0.2, -0.1};
  std::int32_t steps = 0;
  evolution::equations_propagator_ref(eq, ST).advance(s, 300, steps);
  const complex expected = complex(0.2, 0.1) * std::exp(complex(0.0, -omega_0 * 3.0));
  EXPECT_LE(std::abs(s(2, 0) - expected), 1e-9);
  EXPECT_EQ(s(1, 0), complex(0.25));
  for (std::int32_t e = 1; e <= eq.n_regular(); ++e)
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(s(i, e), complex(0.0)) << "element " << e;
}

}  // namespace
