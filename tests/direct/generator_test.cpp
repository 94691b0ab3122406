#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "direct/generator.hpp"
#include "direct/solve.hpp"
#include "evolution/Liouville.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using evolution::hierarchy_state;

// A x against the right-hand side on random states.  The two sum the same
// products in different orders, so they agree to rounding: the bound is a
// few units of the last place of the sum of the products' moduli,
// (|A| |x|)_i.  A wrong coefficient, link or sign gives a difference of the
// size of the term itself.
TEST(Generator, TimesStateEqualsTheRightHandSide) {
  struct hierarchy_case {
    std::int32_t Jmax, nmax;
  };
  for (const hierarchy_case c : {hierarchy_case{0, 1}, {1, 2}, {1, 6}, {2, 5}, {4, 4}, {3, 15}}) {
    SCOPED_TRACE("Jmax " + std::to_string(c.Jmax) + ", nmax " + std::to_string(c.nmax));
    const auto h = test_support::build(c.Jmax, c.nmax);
    const std::int32_t n = h->table.n_regular;
    const direct::sparse_matrix A = direct::assemble_generator(h->system());
    ASSERT_EQ(A.rows(), 4 * (n + 1));
    ASSERT_EQ(A.cols(), 4 * (n + 1));
    const Eigen::SparseMatrix<double> absolute = A.cwiseAbs();

    for (const unsigned seed : {1u, 2u}) {
      const hierarchy_state x = test_support::random_state(n, seed);
      hierarchy_state rhs(n);
      evolution::LIOUVILLE(h->system(), x, rhs);
      const direct::vector Ax = A * direct::to_vector(x);
      const Eigen::VectorXd bound = absolute * direct::to_vector(x).cwiseAbs();
      for (std::int32_t e = 0; e <= n; ++e)
        for (int k = 1; k <= 4; ++k) {
          const Eigen::Index u = direct::unknown(e, k);
          const double tolerance = 8.0 * std::numeric_limits<double>::epsilon() * bound[u];
          ASSERT_LE(std::abs(Ax[u] - rhs(k, e)), tolerance)
              << "element " << e << " component " << k << " seed " << seed;
        }
    }
  }
}

// The vector of unknowns is the state's regular slots, element by element.
TEST(Generator, StateAndVectorRoundTrip) {
  const hierarchy_state x = test_support::random_state(9, 5);
  const direct::vector v = direct::to_vector(x);
  ASSERT_EQ(v.size(), 40);
  EXPECT_EQ(v[direct::unknown(7, 3)], x(3, 7));
  const hierarchy_state back = direct::to_state(v);
  EXPECT_TRUE(test_support::same_values(x, back));
  EXPECT_THROW(direct::to_state(direct::vector(6)), std::invalid_argument);
}

}  // namespace

namespace {

// The sparse matrices' 32-bit indices: the check on sizes alone, at its
// limits (Jmax = 3: 144 entries per element, the ordinary incomplete LU
// reserving 10 times as many plus two per row, 1448 per element; Jmax = 0:
// 488 per element), and the solves' refusal of a hierarchy that claims more
// elements than fit, before anything is assembled (the table below holds no
// storage at all).
TEST(SparseIndices, FitUpToTheLimitsOf32Bits) {
  struct indices {
    std::int32_t Jmax, n_regular;
    bool fits;
  } const cases[] = {{3, 1483067, true}, {3, 1483068, false}, {0, 4400580, true}, {0, 4400581, false},
                     {3, 3059, true},    {6, 2147483646, false}, {-1, 10, false}, {3, -1, false}};
  for (const indices& c : cases)
    EXPECT_EQ(direct::sparse_indices_fit(c.Jmax, c.n_regular), c.fits) << c.Jmax << " " << c.n_regular;
}

TEST(SparseIndices, SolvesOfAHierarchyTooLargeAreRefusedBeforeTheyBegin) {
  model::model_parameters params;
  model::liouville_operators ops;
  hierarchy::hierarchy_table table;
  table.Jmax = 3;
  table.n_regular = 1483068;
  const evolution::hierarchy_system system{params, ops, table};
  EXPECT_THROW(direct::steady_state(system), std::length_error);
  EXPECT_THROW(direct::resolvent_spectrum(system, evolution::hierarchy_state(0), {1.0}), std::length_error);
}

}  // namespace
