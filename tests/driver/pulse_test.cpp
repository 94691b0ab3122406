#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "driver/pulse.hpp"
#include "driver/run.hpp"
#include "model/parameters.hpp"
#include "model/setup.hpp"

namespace {

using evolution::complex;
using evolution::hierarchy_state;

// U rho U^dagger for U = (I - i sigma_x)/sqrt 2 on a diagonal rho: equal
// populations and a purely imaginary coherence i (p1 - p2)/2, with the
// rounded 1/sqrt 2 whose square is 0.4999999999999999.
TEST(PiHalfPulse, RotatesEveryDiagonalElementOntoTheEquator) {
  model::model_parameters p;
  model::derive_constants(p);
  const model::liouville_operators ops = model::build_operators(p);

  const std::int32_t n_regular = 3;
  hierarchy_state relax(n_regular), fid(n_regular);
  const double populations[4][2] = {{1.0, 0.0}, {0.0, 1.0}, {0.25, 0.75}, {0.5, -0.125}};
  for (std::int32_t j = 0; j <= n_regular; ++j) {
    relax(1, j) = {populations[j][0], 0.0};
    relax(4, j) = {populations[j][1], 0.0};
  }
  fid(1, -1) = {0.0, 0.0};
  driver::apply_pulse(ops, relax, fid);

  const double s2 = 0.4999999999999999;
  EXPECT_EQ(fid(1, 0), complex(s2, 0.0));
  EXPECT_EQ(fid(2, 0), complex(0.0, s2));
  EXPECT_EQ(fid(3, 0), complex(0.0, -s2));
  EXPECT_EQ(fid(4, 0), complex(s2, 0.0));
  for (std::int32_t j = 0; j <= n_regular; ++j) {
    const double p1 = populations[j][0], p2 = populations[j][1];
    EXPECT_NEAR(fid(1, j).real(), (p1 + p2) / 2, 1e-15) << j;
    EXPECT_NEAR(fid(4, j).real(), (p1 + p2) / 2, 1e-15) << j;
    EXPECT_NEAR(fid(2, j).imag(), (p1 - p2) / 2, 1e-15) << j;
    EXPECT_NEAR(fid(3, j).imag(), -(p1 - p2) / 2, 1e-15) << j;
    EXPECT_EQ(fid(2, j).real(), 0.0) << j;
    EXPECT_EQ(fid(1, j).imag(), 0.0) << j;
  }
  // The source is not modified and the zero slot stays zero.
  EXPECT_EQ(relax(1, 2), complex(0.25, 0.0));
  EXPECT_EQ(relax(2, 2), complex(0.0, 0.0));
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(fid(k, -1), complex(0.0, 0.0));
}

}  // namespace

namespace {

using evolution::complex;
using evolution::hierarchy_state;

model::liouville_operators program_operators() {
  model::model_parameters p;
  model::derive_constants(p);
  return model::build_operators(p);
}

// Every regular slot of varied size and sign, the zero slot left zero.
hierarchy_state varied_state(std::int32_t n_regular, unsigned seed) {
  hierarchy_state s(n_regular);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (std::int32_t e = 0; e <= n_regular; ++e)
    for (int k = 1; k <= 4; ++k) s(k, e) = {value(random) * (e + 1), value(random) / (e + 1)};
  return s;
}

hierarchy_state pulsed(const model::liouville_operators& ops, const hierarchy_state& from,
                       std::initializer_list<std::pair<double, double>> pulses) {
  hierarchy_state s(from.n_regular());
  for (std::int32_t e = 0; e <= from.n_regular(); ++e) s.slot(e) = from.slot(e);
  for (const auto& [angle, phase] : pulses) driver::rotate_elements(model::pulse_maps(ops, angle, phase), s, s);
  return s;
}

double largest_difference(const hierarchy_state& a, const hierarchy_state& b) {
  double d = 0;
  for (std::int32_t e = -1; e <= a.n_regular(); ++e)
    for (int k = 1; k <= 4; ++k) d = std::max(d, std::abs(a(k, e) - b(k, e)));
  return d;
}

bool same_bits(const model::superoperator& a, const model::superoperator& b) {
  return std::memcmp(a.m.data(), b.m.data(), sizeof a.m) == 0;
}

// The program's pulse is (90, 0), also written as a turn more or a phase of
// a whole turn: the program's own matrices, bit for bit.
TEST(Pulse, NinetyAboutXIsTheProgramsPulseBitForBit) {
  const model::liouville_operators ops = program_operators();
  for (const auto& [angle, phase] : {std::pair{90.0, 0.0}, {450.0, 0.0}, {90.0, 360.0}, {-270.0, -720.0}}) {
    const model::pulse_superoperators maps = model::pulse_maps(ops, angle, phase);
    EXPECT_TRUE(same_bits(maps.left, ops.pulse_left)) << angle << " " << phase;
    EXPECT_TRUE(same_bits(maps.right, ops.pulse_right)) << angle << " " << phase;
  }
  EXPECT_FALSE(model::is_program_pulse(90.0, 90.0));
  EXPECT_FALSE(model::is_program_pulse(270.0, 0.0));
  // And the whole-hierarchy rotation is the program's apply_pulse.
  const hierarchy_state rho = varied_state(40, 7);
  hierarchy_state a(40), b(40);
  driver::apply_pulse(ops, rho, a);
  driver::rotate_elements(model::pulse_maps(ops, 90.0, 0.0), rho, b);
  EXPECT_EQ(std::memcmp(a.reals(), b.reals(), a.slot_count() * sizeof(model::liouville_vector)), 0);
}

// Pulses compose on every element: two pi/2 about x make a pi about x (to
// rounding), two pi about the same axis and any full turn give the state back.
TEST(Pulse, ComposesOnEveryElement) {
  const model::liouville_operators ops = program_operators();
  const hierarchy_state rho = varied_state(60, 11);
  EXPECT_LE(largest_difference(pulsed(ops, rho, {{90, 0}, {90, 0}}), pulsed(ops, rho, {{180, 0}})),
            4e-15 * 60);
  EXPECT_LE(largest_difference(pulsed(ops, rho, {{90, 90}, {90, 90}}), pulsed(ops, rho, {{180, 90}})),
            4e-15 * 60);
  // A full turn is -I whatever the axis: exactly the identity.  Two half
  // turns are exact about x and y; about other axes cos^2 + sin^2 of the
  // phase is 1 only to rounding.
  for (const double phase : {0.0, 30.0, 90.0, 217.5, -45.0}) {
    EXPECT_EQ(largest_difference(pulsed(ops, rho, {{360, phase}}), rho), 0.0) << phase;
    const bool quarter = std::fmod(phase, 90.0) == 0.0;
    EXPECT_LE(largest_difference(pulsed(ops, rho, {{180, phase}, {180, phase}}), rho),
              quarter ? 0.0 : 4e-15 * 60)
        << phase;
  }
  // A pulse undone by the opposite turn about the same axis.
  EXPECT_LE(largest_difference(pulsed(ops, rho, {{73.0, 41.0}, {-73.0, 41.0}}), rho), 4e-15 * 60);
  // The zero slot stays zero.
  const hierarchy_state r = pulsed(ops, rho, {{33.0, 12.0}});
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(r(k, -1), complex(0.0, 0.0));
}

// The pulse turns the Bloch vector r of rho = (I + r.sigma)/2 by theta about
// the axis n = (cos phi, sin phi, 0), right-handed (Rodrigues' formula).
TEST(Pulse, TurnsTheBlochVectorAboutItsAxis) {
  const model::liouville_operators ops = program_operators();
  const double pi = std::numbers::pi;
  const double r[3] = {0.3, -0.5, 0.6};
  hierarchy_state rho(0);
  rho(1, 0) = {(1 + r[2]) / 2, 0};
  rho(4, 0) = {(1 - r[2]) / 2, 0};
  rho(2, 0) = {r[0] / 2, -r[1] / 2};  // rho12 = (x - i y)/2
  rho(3, 0) = {r[0] / 2, r[1] / 2};
  for (const auto& [angle, phase] : {std::pair{90.0, 0.0}, {90.0, 90.0}, {180.0, 0.0}, {180.0, 90.0},
                                     {45.0, 30.0}, {123.0, -200.0}, {270.0, 45.0}}) {
    const double t = angle * pi / 180, f = phase * pi / 180;
    const double n[3] = {std::cos(f), std::sin(f), 0.0};
    const double cross[3] = {n[1] * r[2] - n[2] * r[1], n[2] * r[0] - n[0] * r[2], n[0] * r[1] - n[1] * r[0]};
    const double dot = n[0] * r[0] + n[1] * r[1];
    double expected[3];
    for (int i = 0; i < 3; ++i)
      expected[i] = r[i] * std::cos(t) + cross[i] * std::sin(t) + n[i] * dot * (1 - std::cos(t));
    const hierarchy_state out = pulsed(ops, rho, {{angle, phase}});
    const double x = 2 * out(2, 0).real(), y = -2 * out(2, 0).imag();
    const double z = (out(1, 0) - out(4, 0)).real();
    EXPECT_NEAR(x, expected[0], 1e-15) << angle << " " << phase;
    EXPECT_NEAR(y, expected[1], 1e-15) << angle << " " << phase;
    EXPECT_NEAR(z, expected[2], 1e-15) << angle << " " << phase;
    EXPECT_NEAR((out(1, 0) + out(4, 0)).real(), 1.0, 1e-15);
    EXPECT_LE(std::abs(out(3, 0) - std::conj(out(2, 0))), 1e-15);
  }
}

TEST(Pulse, CosineAndSineOfDegreesAreExactAtQuarterTurns) {
  const std::pair<double, double> table[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int k = -8; k <= 8; ++k) {
    const auto cs = model::cos_sin_degrees(90.0 * k);
    EXPECT_EQ(cs, table[((k % 4) + 4) % 4]) << k;
  }
  EXPECT_NEAR(model::cos_sin_degrees(30.0).second, 0.5, 1e-16);
}

}  // namespace
