// The coherence-order parts of a pulse: for any phase their weighted sum is
// the pulse, each part changes the order by its own amount, and the parts of
// the program's pulse come from the program's matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "model/pathway.hpp"
#include "model/setup.hpp"

namespace {

using model::complex;
using model::superoperator;

model::liouville_operators program_operators() {
  model::model_parameters p;
  model::derive_constants(p);
  return model::build_operators(p);
}

// The pulse (angle, phase) as one matrix, from the pulse's own maps.
superoperator literal_pulse(const model::liouville_operators& ops, double angle, double phase) {
  return model::pulse_superoperator(model::pulse_maps(ops, angle, phase));
}

TEST(PulsePathways, WeightedSumOfPartsIsThePulseForRandomPhases) {
  const model::liouville_operators ops = program_operators();
  std::mt19937_64 random(20261225);
  std::uniform_real_distribution<double> degrees(-720.0, 720.0);
  for (const double angle : {90.0, 180.0, 37.5, 251.0}) {
    for (int trial = 0; trial < 20; ++trial) {
      const double phase = degrees(random);
      const superoperator U = literal_pulse(ops, angle, phase);
      superoperator sum;
      for (int dp = -2; dp <= 2; ++dp) {
        const superoperator P = model::pulse_pathway(ops, angle, dp);
        const double radians = -dp * phase * std::numbers::pi / 180.0;
        const complex w{std::cos(radians), std::sin(radians)};
        for (std::size_t i = 0; i < 16; ++i) sum.m[i] += w * P.m[i];
      }
      for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c)
          EXPECT_LT(std::abs(sum(r, c) - U(r, c)), 1e-14)
              << "angle " << angle << " phase " << phase << " entry (" << r << ", " << c << ")";
    }
  }
}

TEST(PulsePathways, EachPartChangesTheOrderByItsOwnAmount) {
  const model::liouville_operators ops = program_operators();
  for (int dp = -3; dp <= 3; ++dp) {
    const superoperator P = model::pulse_pathway(ops, 90.0, dp);
    const superoperator U = literal_pulse(ops, 90.0, 0.0);
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) {
        const bool kept = model::coherence_order(r) - model::coherence_order(c) == dp;
        // Characters and bits: the kept entries are the phase-0 pulse's own.
        EXPECT_EQ(P(r, c), kept ? U(r, c) : complex{}) << "dp " << dp << " (" << r << ", " << c << ")";
      }
  }
  // A pi/2 pulse takes an order-0 state to orders +1 and -1 and no further.
  EXPECT_NE(model::pulse_pathway(ops, 90.0, +1)(2, 1), complex{});
  EXPECT_NE(model::pulse_pathway(ops, 90.0, -1)(3, 1), complex{});
  EXPECT_NE(model::pulse_pathway(ops, 90.0, +2)(2, 3), complex{});
}

TEST(PulsePathways, TheProgramsPulseUsesTheProgramsMatrices) {
  const model::liouville_operators ops = program_operators();
  const superoperator whole = model::pulse_superoperator({ops.pulse_left, ops.pulse_right});
  superoperator sum;
  for (int dp = -2; dp <= 2; ++dp) {
    const superoperator P = model::pulse_pathway(ops, 90.0, dp);
    for (std::size_t i = 0; i < 16; ++i)
      if (P.m[i] != complex{}) sum.m[i] = P.m[i];
  }
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(sum.m[i], whole.m[i]) << "entry " << i;
}

}  // namespace
