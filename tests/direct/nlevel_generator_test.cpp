#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "direct/nlevel_generator.hpp"
#include "evolution/nlevel_equations_ref.hpp"
#include "tests/direct/nlevel_cases.hpp"

namespace {

using evolution::nlevel_state;
using nlevel_cases::square_matrix;

// A x equals the reference's derivative on random states, entry by entry,
// within 1e-13 of the largest derivative, for every element of each case;
// the stored entries stay within the size bound, and the sparse couplings
// give fewer entries than dense blocks would.
TEST(NlevelGenerator, TimesStateEqualsTheReferenceDerivative) {
  for (const nlevel_cases::system_case& c : nlevel_cases::several_systems()) {
    SCOPED_TRACE(c.name);
    const evolution::nlevel_equations_ref eq(c.system, c.nmax);
    const direct::sparse_matrix A = direct::assemble_generator(eq);
    const std::int32_t N = eq.levels();
    ASSERT_EQ(A.rows(), static_cast<Eigen::Index>(N) * N * (eq.n_regular() + 1));
    for (const unsigned seed : {3u, 41u}) {
      const nlevel_state x = nlevel_cases::random_state(N, eq.n_regular(), seed);
      nlevel_state reference(N, eq.n_regular());
      eq.evaluate(x, reference);
      const direct::vector product = A * direct::to_vector(x);
      const direct::vector expected = direct::to_vector(reference);
      const double scale = expected.cwiseAbs().maxCoeff();
      const double worst = (product - expected).cwiseAbs().maxCoeff();
      EXPECT_GT(scale, 0.0);
      EXPECT_LE(worst, 1e-13 * scale) << "seed " << seed;
      std::cout << "[ generator ] " << c.name << ": " << eq.n_regular() + 1 << " elements, " << A.nonZeros()
                << " entries, largest difference " << worst / scale << " of the largest derivative\n";
    }
    const direct::nlevel_generator_size size = direct::generator_size(c.system, c.nmax);
    EXPECT_EQ(size.elements, eq.n_regular() + 1);
    EXPECT_EQ(size.unknowns, static_cast<std::uint64_t>(A.rows()));
    EXPECT_GE(size.entries, static_cast<std::uint64_t>(A.nonZeros()));
    EXPECT_LE(size.entries, static_cast<std::uint64_t>(A.nonZeros()) * 4 / 3);
    // Every diagonal entry is stored.
    for (Eigen::Index i = 0; i < A.rows(); ++i) {
      bool stored = false;
      for (direct::sparse_matrix::InnerIterator it(A, i); it; ++it) stored = stored || it.row() == i;
      ASSERT_TRUE(stored) << "diagonal " << i;
    }
  }
}

// Site projectors give sparse blocks: the link blocks of |m><m| hold the
// positions of row m and column m only.  One Drude term per site and depth
// 2: element 0 links up to each site's element through -i [Q_m, .] (2 (N - 1)
// entries: Q (x) 1 and 1 (x) Q^T cancel at (m, m)), and each of those down to
// element 0 through its correlation's commutator and anticommutator
// (2 N - 1 entries: at (m, m) they add), instead of N^4 each.
TEST(NlevelGenerator, SiteProjectorsGiveSparseBlocks) {
  model::nlevel_system s;
  const std::int32_t N = 5;
  s.hamiltonian = square_matrix(N);
  for (std::int32_t i = 0; i < N; ++i) s.hamiltonian(i, i) = 0.3 * i;
  s.hamiltonian(0, 1) = s.hamiltonian(1, 0) = 0.1;
  s.baths = model::each_site(N, nlevel_cases::drude_pade(0.1, 0.5, 0, false, 1.0));
  const evolution::nlevel_equations_ref eq(s, 2);
  ASSERT_EQ(eq.n_regular(), N);
  const direct::sparse_matrix A = direct::assemble_generator(eq);
  Eigen::Index links = 0;
  for (Eigen::Index col = 0; col < A.cols(); ++col)
    for (direct::sparse_matrix::InnerIterator it(A, col); it; ++it)
      if (it.row() / (N * N) != col / (N * N)) ++links;
  EXPECT_EQ(links, N * (2 * (N - 1)) + N * (2 * N - 1));
}

TEST(NlevelGenerator, StateAndVectorRoundTrip) {
  const nlevel_state x = nlevel_cases::random_state(3, 6, 5);
  const nlevel_state back = direct::to_nlevel_state(direct::to_vector(x), 3);
  ASSERT_EQ(back.n_regular(), 6);
  for (std::size_t q = 0; q < x.size(); ++q) EXPECT_EQ(back.data()[q], x.data()[q]);
  EXPECT_EQ(direct::to_vector(x)[direct::nlevel_unknown(3, 2, 1, 0)], x.matrix(2)(1, 0));
  EXPECT_THROW(direct::to_nlevel_state(direct::vector::Zero(10), 3), std::invalid_argument);
  EXPECT_THROW(direct::to_nlevel_state(direct::vector(), 3), std::invalid_argument);
}

// A generator whose stored entries would overflow Eigen's int indices is
// refused before it is built: 1100 levels with a dense Hamiltonian take
// 2 N^3 ~ 2.7e9 entries in the element's own block alone.
TEST(NlevelGenerator, RefusesSizesBeyondIntIndices) {
  const std::int32_t N = 1100;
  model::nlevel_system s;
  s.hamiltonian = square_matrix(N);
  for (std::int32_t i = 0; i < N; ++i)
    for (std::int32_t j = 0; j < N; ++j) s.hamiltonian(i, j) = i == j ? 1.0 + i : 0.01;
  const evolution::nlevel_equations_ref eq(s, 1);
  const direct::nlevel_generator_size size = direct::generator_size(s, 1);
  EXPECT_FALSE(size.fits_int_indices());
  EXPECT_GT(size.entries, 2'147'483'647u);
  try {
    (void)direct::assemble_generator(eq);
    ADD_FAILURE() << "not refused";
  } catch (const std::length_error& e) {
    EXPECT_NE(std::string(e.what()).find("int indices"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("1210000 unknowns"), std::string::npos) << e.what();
  }
  // A size that fits is not refused by the bound.
  EXPECT_TRUE(direct::generator_size(nlevel_cases::several_systems()[1].system, 3).fits_int_indices());
}

}  // namespace
