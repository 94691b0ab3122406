/*
 * Checks the right-hand side of the hierarchy equations, evolution::LIOUVILLE, by what it writes
 * into a derivative state. The fixture tests share one large hierarchy and only read it: they
 * cover the zero state and slot -1, the exact value at element 0, and which elements a single
 * non-zero element can influence. The last test builds its own hierarchies and compares
 * derivatives computed with different OpenMP team sizes.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <set>

#include "evolution/Liouville.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using evolution::complex;
using evolution::hierarchy_state;
using test_support::build;
using test_support::random_state;
using test_support::same_values;

class LiouvilleFull : public ::testing::Test {
 protected:
  // release() hands ownership to the raw static pointer, so the hierarchy is built once for the
  // suite and must be deleted in TearDownTestSuite.
  static void SetUpTestSuite() { full_ = build(3, 15).release(); }
  static void TearDownTestSuite() { delete full_; }
  static test_support::built_hierarchy* full_;
};
test_support::built_hierarchy* LiouvilleFull::full_ = nullptr;

TEST_F(LiouvilleFull, ZeroStateGivesZeroDerivativeAndSlotMinusOneIsCleared) {
  const std::int32_t n = full_->table.n_regular;
  hierarchy_state zero(n);
  hierarchy_state derivative(n);
  // Whatever the derivative held before must not survive, slot -1 included.
  for (std::uint64_t q = 0; q < derivative.slot_count() * 8; ++q)
    derivative.reals()[q] = std::numeric_limits<double>::quiet_NaN();
  evolution::LIOUVILLE(full_->system(), zero, derivative);
  // NaN compares unequal to everything, so a double the call left unwritten fails here just as a
  // wrong value would.
  for (std::uint64_t q = 0; q < derivative.slot_count() * 8; ++q)
    ASSERT_EQ(derivative.reals()[q], 0.0) << "real number " << q;

  hierarchy_state state = random_state(n, 7);
  // The first eight doubles are slot -1, four components with a real and an imaginary part each.
  // Setting them to 1.0 shows that the call itself clears them, even for a non-zero state.
  for (std::uint64_t q = 0; q < 8; ++q) derivative.reals()[q] = 1.0;
  evolution::LIOUVILLE(full_->system(), state, derivative);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(derivative(k, -1), complex(0.0, 0.0));
}

// The system's own density matrix couples only to the four elements with a
// single excitation: (1,0,0,0), (0,1,0,0), (0,0,1,0), (0,0,0,1).
TEST_F(LiouvilleFull, DerivativeOfRhoFollowsTheEquationOfMotion) {
  const std::int32_t n = full_->table.n_regular;
  const hierarchy_state state = random_state(n, 11);
  hierarchy_state derivative(n);
  evolution::LIOUVILLE(full_->system(), state, derivative);

  const model::superoperator& L = full_->ops.L_plus_SIGMA;
  const model::superoperator& P = full_->ops.PHI;
  double S_re[4], S_im[4];
  // The positions 680, 120, 15 and 1 hold only for Jmax 3 and nmax 15. The comparison below is
  // exact and floating-point addition is not associative, so the order of this sum matters.
  for (int c = 1; c <= 4; ++c) {
    S_re[c - 1] = ((state(c, 680).real() + state(c, 120).real()) + state(c, 15).real()) +
                  state(c, 1).real();
    S_im[c - 1] = ((state(c, 680).imag() + state(c, 120).imag()) + state(c, 15).imag()) +
                  state(c, 1).imag();
  }
  for (int r = 1; r <= 4; ++r) {
    double lre = 0, lim = 0, pre = 0, pim = 0;
    for (int c = 1; c <= 4; ++c) {
      const double vre = state(c, 0).real(), vim = state(c, 0).imag();
      const double tre = L(r, c).real() * vre - L(r, c).imag() * vim;
      const double tim = L(r, c).real() * vim + L(r, c).imag() * vre;
      // The first product starts the sum and the others are added in column order, to keep the
      // rounding comparable bit for bit.
      lre = c == 1 ? tre : lre + tre;
      lim = c == 1 ? tim : lim + tim;
      const double ure = P(r, c).real() * S_re[c - 1] - P(r, c).imag() * S_im[c - 1];
      const double uim = P(r, c).real() * S_im[c - 1] + P(r, c).imag() * S_re[c - 1];
      pre = c == 1 ? ure : pre + ure;
      pim = c == 1 ? uim : pim + uim;
    }
    // decay_rate(0) = 0 and n = 0: those two terms are exact zeros.
    EXPECT_EQ(derivative(r, 0).real(), (0.0 - lre) - pre) << "component " << r;
    EXPECT_EQ(derivative(r, 0).imag(), (0.0 - lim) - pim) << "component " << r;
  }
}

// A state with one non-zero element e changes only e and the elements that
// name e as a neighbour.
TEST_F(LiouvilleFull, OneElementReachesOnlyItsLinkPartners) {
  const auto& t = full_->table;
  for (const std::int32_t e : {0, 1, 679, 680, 1500, t.n_regular}) {
    hierarchy_state state(t.n_regular);
    state(1, e) = {0.25, -0.5};
    state(2, e) = {1.0, 2.0};
    state(4, e) = {-0.75, 0.125};
    hierarchy_state derivative(t.n_regular);
    evolution::LIOUVILLE(full_->system(), state, derivative);

    // Links are searched from the receiving side: a belongs here if one of its own plus or minus
    // links names e. The set is an upper bound, so a member whose derivative is zero does not
    // fail.
    std::set<std::int32_t> reached{e};
    for (std::int32_t a = 0; a <= t.n_regular; ++a)
      for (int k = 0; k <= t.Jmax; ++k)
        if (t.plus_link(k, a) == e || t.minus_link(k, a) == e) reached.insert(a);
    std::int32_t nonzero = 0;
    for (std::int32_t a = 0; a <= t.n_regular; ++a) {
      bool any = false;
      for (int k = 1; k <= 4; ++k) any = any || derivative(k, a) != complex(0.0, 0.0);
      if (any) {
        ++nonzero;
        EXPECT_TRUE(reached.count(a)) << "element " << e << " reached " << a;
      }
    }
    // Element e alone could account for one, so at least one partner must have been reached too.
    EXPECT_GT(nonzero, 1) << "element " << e;
  }
}

TEST(Liouville, ThreadCountDoesNotChangeTheDerivative) {
  for (const auto& [Jmax, nmax] : {std::pair{3, 15}, std::pair{0, 3}, std::pair{2, 2}}) {
    const auto h = build(Jmax, nmax);
    const hierarchy_state state = random_state(h->table.n_regular, 3);
    hierarchy_state one(h->table.n_regular), many(h->table.n_regular);
    // Read before the team is set to one thread, since afterwards this call would return 1 and the
    // default size would go untested.
    const int default_threads = omp_get_max_threads();
    omp_set_num_threads(1);
    evolution::LIOUVILLE(h->system(), state, one);
    for (const int threads : {2, 3, default_threads}) {
      omp_set_num_threads(threads);
      evolution::LIOUVILLE(h->system(), state, many);
      EXPECT_TRUE(same_values(one, many)) << threads << " threads, Jmax " << Jmax;
    }
    omp_set_num_threads(default_threads);
  }
}

}  // namespace
