#include <gtest/gtest.h>

#include <cmath>

#include "evolution/rk4.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using evolution::hierarchy_state;
using test_support::build;
using test_support::default_team_size;
using test_support::random_state;

TEST(Rk4Step, ZeroStateStaysZeroAndCounts) {
  const auto h = build(1, 3);
  hierarchy_state state(h->table.n_regular);
  std::int32_t step_count = 41;
  for (int s = 0; s < 3; ++s) evolution::rk4_step(h->system(), state, step_count);
  EXPECT_EQ(step_count, 44);
  for (std::uint64_t q = 0; q < state.slot_count() * 8; ++q) ASSERT_EQ(state.reals()[q], 0.0);
}

// One step by hand from four right-hand-side evaluations: the stages and the
// grouping ((k1 + k4) + 2 (k2 + k3)) of the final update.
TEST(Rk4Step, FollowsTheClassicalStagesWithTheirGrouping) {
  const auto h = build(2, 3);
  const std::int32_t n = h->table.n_regular;
  const hierarchy_state y0 = random_state(n, 5);
  const std::uint64_t m = y0.slot_count() * 8;

  hierarchy_state k1(n), k2(n), k3(n), k4(n), trial(n), expected(n);
  const double* y = y0.reals();
  evolution::LIOUVILLE(h->system(), y0, k1);
  for (std::uint64_t q = 0; q < m; ++q) trial.reals()[q] = k1.reals()[q] * 0.005 + y[q];
  evolution::LIOUVILLE(h->system(), trial, k2);
  for (std::uint64_t q = 0; q < m; ++q) trial.reals()[q] = k2.reals()[q] * 0.005 + y[q];
  evolution::LIOUVILLE(h->system(), trial, k3);
  for (std::uint64_t q = 0; q < m; ++q) trial.reals()[q] = k3.reals()[q] * 0.01 + y[q];
  evolution::LIOUVILLE(h->system(), trial, k4);
  for (std::uint64_t q = 0; q < m; ++q) {
    const double sum23 = k2.reals()[q] + k3.reals()[q];
    expected.reals()[q] =
        ((k1.reals()[q] + k4.reals()[q]) + sum23 * 2.0) * 0.0016666666666666668 + y[q];
  }

  hierarchy_state state = random_state(n, 5);
  std::int32_t step_count = 0;
  evolution::rk4_step(h->system(), state, step_count);
  EXPECT_EQ(step_count, 1);
  for (std::uint64_t q = 0; q < m; ++q) ASSERT_EQ(state.reals()[q], expected.reals()[q]) << q;
}

// The hierarchy equations conserve the trace of the system's density matrix:
// rho11 + rho22 stays 1 along a trajectory from the program's initial state.
TEST(Rk4Step, TraceOfRhoIsConserved) {
  // A small hierarchy: one thread is quicker than a team here.
  const default_team_size one_thread(1);
  const auto h = build(3, 6);
  hierarchy_state state(h->table.n_regular);
  state(1, 0) = {0.04742587317756678, 0.0};
  state(4, 0) = {0.9525741268224333, 0.0};
  std::int32_t step_count = 0;
  double worst = 0.0;
  for (int s = 0; s < 3000; ++s) {
    evolution::rk4_step(h->system(), state, step_count);
    const double trace = state(1, 0).real() + state(4, 0).real();
    worst = std::max(worst, std::abs(trace - 1.0));
    ASSERT_EQ(state(1, -1), evolution::complex(0.0, 0.0));
  }
  EXPECT_LT(worst, 1e-12);
  // The populations moved: the test is not passing on a frozen state.
  EXPECT_GT(std::abs(state(1, 0).real() - 0.04742587317756678), 1e-4);
}

}  // namespace
