// The Runge-Kutta constants come from the time step: the program's values for
// ST = 0.01.
#include <gtest/gtest.h>

#include <cstring>

#include "evolution/rk4.hpp"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(StepSizes, TheProgramsConstantsForItsTimeStep) {
  const evolution::step_sizes h = evolution::step_sizes_of(0.01);
  EXPECT_TRUE(same_bits(h.half, 0.005));
  EXPECT_TRUE(same_bits(h.full, 0.01));
  EXPECT_TRUE(same_bits(h.sixth, 0.0016666666666666668));
}

}  // namespace
