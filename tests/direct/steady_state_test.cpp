#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "direct/generator.hpp"
#include "direct/solve.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "tests/support/golden_files.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using evolution::complex;
using evolution::hierarchy_state;

class ProgramHierarchy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    h_ = test_support::build(3, 15).release();
    direct_ = new hierarchy_state(direct::steady_state(h_->system()));
  }
  static void TearDownTestSuite() {
    delete direct_;
    delete h_;
  }
  static test_support::built_hierarchy* h_;
  static hierarchy_state* direct_;
};
test_support::built_hierarchy* ProgramHierarchy::h_ = nullptr;
hierarchy_state* ProgramHierarchy::direct_ = nullptr;

// The direct equilibrium is a null vector of A with unit trace, and rho is
// Hermitian (nothing in the solve imposes that).
TEST_F(ProgramHierarchy, DirectEquilibriumIsAHermitianNullVectorOfUnitTrace) {
  const hierarchy_state& rho = *direct_;
  EXPECT_NEAR((rho(1, 0) + rho(4, 0)).real(), 1.0, 1e-15);
  EXPECT_NEAR((rho(1, 0) + rho(4, 0)).imag(), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(rho(3, 0) - std::conj(rho(2, 0))), 0.0, 1e-14);
  EXPECT_NEAR(rho(1, 0).imag(), 0.0, 1e-14);

  const direct::sparse_matrix A = direct::assemble_generator(h_->system());
  const direct::vector residual = A * direct::to_vector(rho);
  // The right-hand side of the solved system has norm 1.
  EXPECT_LE(residual.norm(), 1e-14);
}

// The golden run's eq.dat is the relaxation after 150 000 steps, printed with
// six significant digits.  Every printed value must be the direct value
// rounded to six digits: within half a unit of the last digit, plus
// 1e-15 for the values that are rounding noise of the relaxation around an
// exact zero (the imaginary part of rho12, e.g. -0.259797E-15, is zero in
// equilibrium).
TEST_F(ProgramHierarchy, AgreesWithTheGoldenEquilibriumToItsPrintedDigits) {
  const std::vector<test_support::eq_record> records = test_support::read_eq_dat();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(h_->table.n_regular) + 1);
  const hierarchy_state& rho = *direct_;
  double worst_units = 0.0;
  for (const test_support::eq_record& r : records) {
    const double direct[3] = {rho(1, r.element).real(), rho(2, r.element).real(),
                              rho(2, r.element).imag()};
    for (int q = 0; q < 3; ++q) {
      const double printed = r.value[q];
      // E13.6: 0.dddddd E+xx, last digit 10^(xx - 6)
      const int exponent = std::stoi(r.text[q].substr(r.text[q].size() - 3));
      const double last_digit = printed == 0.0 ? 0.0 : std::pow(10.0, exponent - 6);
      const double difference = std::abs(direct[q] - printed);
      if (std::abs(printed) >= 1e-8) worst_units = std::max(worst_units, difference / last_digit);
      EXPECT_LE(difference, 0.5 * last_digit * (1 + 1e-9) + 1e-15)
          << "element " << r.element << " value " << q << ": printed " << r.text[q] << ", direct "
          << direct[q];
    }
  }
  std::printf("values of at least 1e-8: largest difference %.3f units of the last printed digit\n",
              worst_units);
}

// The relaxation of the program, from the bare-spin populations, continued
// until rho's populations change by less than 1e-15 in 10 000 steps: it ends
// where the direct equilibrium is.
TEST_F(ProgramHierarchy, AgreesWithARelaxationContinuedToConvergence) {
  hierarchy_state state(h_->table.n_regular);
  state(1, 0) = {0.04742587317756678, 0.0};
  state(4, 0) = {0.9525741268224333, 0.0};
  fastengine::rk4_propagator stepper(h_->system());
  std::int32_t steps = 0;
  double change = 1.0;
  while (steps < 150000 || change >= 1e-15) {
    ASSERT_LT(steps, 1000000) << "the relaxation does not settle";
    const double before = state(1, 0).real();
    stepper.advance(state, 10000, steps);
    change = std::abs(state(1, 0).real() - before);
  }
  const hierarchy_state& rho = *direct_;
  for (const int k : {1, 4}) {
    const double relaxed = state(k, 0).real();
    EXPECT_NEAR(rho(k, 0).real(), relaxed, 1e-9 * std::abs(relaxed)) << "component " << k;
  }
  const double distance = direct::equilibrium_distance(state, rho);
  std::printf("relaxation of %d steps: equilibrium distance %.3e\n", steps, distance);
  EXPECT_LT(distance, 1e-11);
}

// The equilibrium distance is the largest modulus of the change of any of
// rho's four components; the auxiliary elements do not count.
TEST(EquilibriumDistance, IsTheLargestChangeOfAComponentOfRho) {
  hierarchy_state a(2), b(2);
  for (int k = 1; k <= 4; ++k) a(k, 0) = b(k, 0) = complex(0.25 * k, -0.5 * k);
  a(2, 1) = complex(5.0, 5.0);  // auxiliary: ignored
  EXPECT_EQ(direct::equilibrium_distance(a, b), 0.0);
  struct change {
    int component;
    complex delta;
    double distance;
  };
  for (const change c : {change{1, {3e-7, 4e-7}, 5e-7}, {2, {0.0, -2e-3}, 2e-3}, {4, {-1e-12, 0.0}, 1e-12}}) {
    hierarchy_state moved(2);
    for (int k = 1; k <= 4; ++k) moved(k, 0) = b(k, 0);
    moved(c.component, 0) += c.delta;
    moved(3, 0) += complex(1e-13, 0.0);
    EXPECT_NEAR(direct::equilibrium_distance(moved, b), c.distance, 1e-13 + 1e-12 * c.distance)
        << "component " << c.component;
  }
}

// Without bath coupling every diagonal rho is stationary: the trace fixes the
// populations' sum but not their difference, so there is no unique
// equilibrium, and the solve must say so instead of returning one of many.
TEST(SteadyState, NoUniqueEquilibriumIsAnError) {
  model::fixed_parameters uncoupled;
  uncoupled.Jmax = 1;
  uncoupled.nmax = 3;
  uncoupled.coupling_longitudinal = 0.0;
  uncoupled.coupling_transverse = 0.0;
  const auto h = test_support::build(uncoupled);
  EXPECT_THROW(direct::steady_state(h->system()), direct::no_unique_equilibrium);
}

// A generator with a NaN entry has no finite solution by any method: the
// solve fails, which is not the same as an equilibrium that is not unique.
TEST(SteadyState, ASolveWithoutFiniteSolutionFails) {
  model::fixed_parameters small;
  small.Jmax = 1;
  small.nmax = 3;
  const auto h = test_support::build(small);
  direct::sparse_matrix A = direct::assemble_generator(h->system());
  A.coeffRef(5, 5) = direct::complex(std::numeric_limits<double>::quiet_NaN(), 0.0);
  EXPECT_THROW(direct::steady_state(A), direct::solve_failed);
}

}  // namespace
