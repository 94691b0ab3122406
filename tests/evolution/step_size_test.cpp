// The Runge-Kutta constants come from the time step: the program's values for
// ST = 0.01, and the fast engine follows the reference for another step.
#include <gtest/gtest.h>

#include <cstring>

#include "evolution/fast_propagator.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/propagator.hpp"
#include "evolution/rk4.hpp"
#include "hierarchy_fixture.hpp"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(StepSizes, TheProgramsConstantsForItsTimeStep) {
  const evolution::step_sizes h = evolution::step_sizes_of(0.01);
  EXPECT_TRUE(same_bits(h.half, 0.005));
  EXPECT_TRUE(same_bits(h.full, 0.01));
  EXPECT_TRUE(same_bits(h.sixth, 0.0016666666666666668));
}

TEST(StepSizes, FastEngineFollowsTheReferenceForAnotherStep) {
  evolution::set_flush_to_zero_mode();
  auto h = evolution_test::build(2, 4);
  h->params.ST = 0.025;  // read by both integrators through the system
  const std::int32_t n = h->table.n_regular;
  evolution::hierarchy_state plain = evolution_test::random_state(n, 5);
  evolution::hierarchy_state fast = evolution_test::random_state(n, 5);
  evolution::hierarchy_state at_program_step = evolution_test::random_state(n, 5);
  std::int32_t c1 = 0, c2 = 0, c3 = 0;
  evolution::plain_propagator(h->system()).advance(plain, 7, c1);
  evolution::fast_propagator(h->system(), 2).advance(fast, 7, c2);
  EXPECT_TRUE(evolution_test::same_values(plain, fast));
  // The step matters: the same seven steps of 0.01 end elsewhere.
  h->params.ST = 0.01;
  evolution::plain_propagator(h->system()).advance(at_program_step, 7, c3);
  EXPECT_FALSE(evolution_test::same_values(plain, at_program_step));
}

}  // namespace
