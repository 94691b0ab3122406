// Two-dimensional spectra: the pathway route against the literal phase
// cycle, the grid's checks, the transform's layout, and the physics of the
// spectra: the uncoupled spin's peak, the diagonal peak against the linear
// spectrum, and the peak's elongation in a bath with memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "driver/two_d.hpp"
#include "tests/driver/dephasing_bath.hpp"
#include "tests/support/console_capture.hpp"

namespace {

using cplx = std::complex<double>;

driver::run_lengths equilibration(std::int32_t samples, std::int32_t every) {
  driver::run_lengths l;
  l.relaxation_samples = samples;
  l.steps_per_relaxation_sample = every;
  return l;
}

driver::two_d_results run(const driver::two_d_grid& g, const model::fixed_parameters& p,
                          const driver::run_lengths& lengths) {
  test_support::console_capture folder;
  return driver::run_two_d(g, fastengine::program_engine, p, lengths);
}

using test_driver::dephasing;

// The largest value of |S| on the spectrum and where it lies.
struct peak {
  std::int32_t i1 = 0, i3 = 0;
  double value = 0;
};
peak highest(const driver::two_d_spectrum& s, bool real_part) {
  peak best{0, 0, -1e300};
  for (std::int32_t i1 = 0; i1 < s.length1; ++i1)
    for (std::int32_t i3 = 0; i3 < s.length3; ++i3) {
      const double v = real_part ? s.at(i1, i3).real() : std::abs(s.at(i1, i3));
      if (v > best.value) best = {i1, i3, v};
    }
  return best;
}

// Full width at half maximum, in grid steps, of Re S along the line through
// the peak with direction (1, d3): d3 = +1 the diagonal, -1 the anti-diagonal.
double width(const driver::two_d_spectrum& s, const peak& at, int d3) {
  const auto value = [&](int j) {
    const int i1 = at.i1 + j, i3 = at.i3 + d3 * j;
    if (i1 < 0 || i3 < 0 || i1 >= s.length1 || i3 >= s.length3) return 0.0;
    return s.at(i1, i3).real();
  };
  const double half = 0.5 * at.value;
  double sides[2];
  for (int side = 0; side < 2; ++side) {
    const int dir = side == 0 ? 1 : -1;
    int j = 0;
    while (value(dir * (j + 1)) > half && j < s.length1) ++j;
    const double a = value(dir * j), b = value(dir * (j + 1));
    sides[side] = j + (a - half) / (a - b);
  }
  return sides[0] + sides[1];
}

// ---- the phase cycle -------------------------------------------------------

// The program's bath (both couplings, a low temperature) on a small hierarchy.
model::fixed_parameters small_program_bath() {
  model::fixed_parameters p;
  p.Jmax = 1;
  p.nmax = 3;
  return p;
}

// The pathways' signals equal the literal 64-step cycle's (to rounding: a
// sum of 64 signals against one propagation), for a grid with a waiting time.
TEST(TwoDPhaseCycle, PathwaysEqualTheLiteralCycle) {
  driver::two_d_grid g{.t1_points = 4, .t3_points = 4, .every = 20, .t2 = 30};
  const driver::two_d_results by_pathways = run(g, small_program_bath(), equilibration(2, 500));
  g.cycle = driver::phase_cycle::literal;
  const driver::two_d_results literal = run(g, small_program_bath(), equilibration(2, 500));
  const auto compare = [](const driver::two_d_signal& a, const driver::two_d_signal& b, const char* which) {
    ASSERT_EQ(a.size(), 16u);
    ASSERT_EQ(b.size(), a.size());
    double scale = 0;
    for (const cplx& v : b) scale = std::max(scale, std::abs(v));
    EXPECT_GT(scale, 1e-3) << which;
    for (std::size_t j = 0; j < a.size(); ++j)
      EXPECT_LT(std::abs(a[j] - b[j]), 1e-12 * scale) << which << " sample " << j << ": " << a[j] << " " << b[j];
  };
  compare(by_pathways.signals.rephasing, literal.signals.rephasing, "rephasing");
  compare(by_pathways.signals.nonrephasing, literal.signals.nonrephasing, "non-rephasing");
  // The two pathways are different signals.
  EXPECT_GT(std::abs(by_pathways.signals.rephasing[5] - by_pathways.signals.nonrephasing[5]), 1e-3);
}

TEST(TwoDPhaseCycle, NamedCycles) {
  EXPECT_EQ(driver::phase_cycle_named("pathways"), driver::phase_cycle::pathways);
  EXPECT_EQ(driver::phase_cycle_named("literal"), driver::phase_cycle::literal);
  EXPECT_THROW(driver::phase_cycle_named("eight_step"), std::invalid_argument);
}

// ---- the grid --------------------------------------------------------------

struct refused_grid {
  driver::two_d_grid grid;
  std::uint64_t available;
  const char* message;
};

TEST(TwoDGrid, RefusedGridsSayWhy) {
  const std::uint64_t plenty = std::uint64_t{1} << 40;
  const refused_grid cases[] = {
      {{.t1_points = 1, .t3_points = 8, .every = 10}, plenty, "t1_points must be a power of two"},
      {{.t1_points = 12, .t3_points = 8, .every = 10}, plenty, "t1_points must be a power of two"},
      {{.t1_points = 8, .t3_points = 0, .every = 10}, plenty, "t3_points must be a power of two"},
      {{.t1_points = 8, .t3_points = 6, .every = 10}, plenty, "t3_points must be a power of two"},
      {{.t1_points = 8, .t3_points = 8, .every = 0}, plenty, "every must be at least one step"},
      {{.t1_points = 8, .t3_points = 8, .every = 10, .t2 = -1}, plenty, "t2 must not be negative"},
      {{.t1_points = 8, .t3_points = 8, .every = 10, .pad = 12}, plenty, "pad must be a power of two"},
      {{.t1_points = 16, .t3_points = 8, .every = 10, .pad = 8}, plenty, "pad must be a power of two"},
      {{.t1_points = 64, .t3_points = 64, .every = 10, .pad = 4096}, std::uint64_t{1} << 30,
       "more than half of the 1024 MiB"},
  };
  for (const refused_grid& c : cases) {
    try {
      driver::check_grid(c.grid, c.available);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(driver::check_grid({.t1_points = 2, .t3_points = 64, .every = 1, .pad = 256}, plenty));
  EXPECT_LT(driver::two_d_bytes({.t1_points = 64, .t3_points = 64, .every = 100, .pad = 256}), 100u << 20);
}

// ---- the transform ---------------------------------------------------------

// A synthetic signal at a frequency of the grid: the non-rephasing transform
// puts e^(-i w t1) e^(-i w t3) at (w, w), the rephasing one (omega1 flipped)
// puts e^(+i w t1) e^(-i w t3) there, both with a positive real part for a
// signal of phase +i.
TEST(TwoDTransform, PeaksOfSyntheticSignalsAndTheirAxes) {
  const driver::two_d_grid g{.t1_points = 16, .t3_points = 8, .every = 10, .pad = 32};
  const double ST = 0.01, dw = 2.0 * std::numbers::pi / (32 * 10 * ST);
  const int m1 = 5, m3 = 3;
  for (const bool flip : {false, true}) {
    driver::two_d_signal s;
    for (int k = 0; k < g.t1_points; ++k)
      for (int l = 0; l < g.t3_points; ++l) {
        const double phase = (flip ? +1 : -1) * m1 * dw * k * 10 * ST - m3 * dw * l * 10 * ST;
        s.push_back(cplx(0, 1) * std::exp(cplx(0, phase)));
      }
    const driver::two_d_spectrum t = driver::transform_2d(s, g, ST, flip);
    ASSERT_EQ(t.length1, 32);
    ASSERT_EQ(t.length3, 32);
    ASSERT_EQ(t.values.size(), 32u * 32u);
    EXPECT_DOUBLE_EQ(t.d_omega1, dw);
    EXPECT_DOUBLE_EQ(t.omega1(0), -16 * dw);
    EXPECT_DOUBLE_EQ(t.omega3(31), 15 * dw);
    const peak p = highest(t, true);
    EXPECT_EQ(p.i1, 16 + m1) << "flip " << flip;
    EXPECT_EQ(p.i3, 16 + m3) << "flip " << flip;
    // The halved first row and column: the peak's height is
    // (t1_points - 1/2)(t3_points - 1/2) for a unit signal on the grid.
    EXPECT_NEAR(p.value, 15.5 * 7.5, 1e-9);
    EXPECT_NEAR(t.at(p.i1, p.i3).imag(), 0.0, 1e-9);
  }
}

// ---- physics ---------------------------------------------------------------

// Without coupling the peak sits at (omega0, omega0) to the grid's
// resolution, absorptive (positive real part) in all three spectra: on the
// grid point of omega0 where omega0 is one, within a step where it is not.
TEST(TwoDPhysics, UncoupledPeakAtOmega0) {
  for (const double omega_0 : {20 * 2.0 * std::numbers::pi / 128.0, 1.0}) {
  model::fixed_parameters p;
  p.omega_0 = omega_0;
  p.coupling_longitudinal = 0.0;
  p.coupling_transverse = 0.0;
  p.Jmax = 1;
  p.nmax = 2;
  const driver::two_d_grid g{.t1_points = 32, .t3_points = 32, .every = 100, .pad = 128};
  const driver::two_d_results r = run(g, p, equilibration(1, 1));
  for (const driver::two_d_spectrum* s : {&r.rephasing, &r.nonrephasing, &r.absorptive}) {
    const peak at = highest(*s, true);
    const double step = omega_0 == 1.0 ? 1.0 : 1e-9;
    EXPECT_LE(std::abs(s->omega1(at.i1) - p.omega_0), step * s->d_omega1) << omega_0;
    EXPECT_LE(std::abs(s->omega3(at.i3) - p.omega_0), step * s->d_omega3) << omega_0;
    EXPECT_GT(at.value, 0.9 * std::abs(s->at(at.i1, at.i3))) << omega_0;
  }
  }
}

// With coupling the diagonal peak of the absorptive spectrum lies at the
// peak of the linear spectrum (the free decay's transform, on a grid of the
// same step) within a grid step: the program's bath, whose shift and width
// move the line off omega0 by more than a step.
TEST(TwoDPhysics, DiagonalPeakAtTheLinearSpectrumsPeak) {
  model::fixed_parameters p;
  p.Jmax = 1;
  p.nmax = 4;
  const driver::run_lengths lengths = equilibration(3, 5000);
  const driver::two_d_grid g{.t1_points = 64, .t3_points = 64, .every = 100, .pad = 256};
  const driver::two_d_results r = run(g, p, lengths);
  driver::sequence_results linear;
  {
    test_support::console_capture folder;
    linear = driver::run_sequence(driver::preset_sequence("fid", {.samples = 256, .every = 100}),
                                  fastengine::program_engine, p, lengths);
  }
  // The linear absorptive spectrum Re(i F(omega)), F the transform of rho12
  // from the pulse on (its first sample halved), on the 2D grid's omegas:
  // the pulse (90, 0) leaves rho12 = i (rho11 - rho22) / 2, -i times a
  // positive number for the equilibrated spin.
  const driver::record_result& fid = linear.records.at(0);
  std::vector<cplx> s{fid.rho_start[1]};
  for (const auto& rho : fid.rho) s.push_back(rho[1]);
  const driver::two_d_spectrum& a = r.absorptive;
  const auto linear_at = [&](double omega) {
    cplx F = 0.5 * s[0];
    for (std::size_t l = 1; l < s.size(); ++l)
      F += s[l] * std::exp(cplx(0, omega * static_cast<double>(l) * fid.sample_interval));
    return -F.imag();  // Re(i F)
  };
  std::int32_t linear_best = a.length1 / 2, best = a.length1 / 2;
  for (std::int32_t i = a.length1 / 2; i < a.length1; ++i) {
    if (linear_at(a.omega1(i)) > linear_at(a.omega1(linear_best))) linear_best = i;
    if (a.at(i, i).real() > a.at(best, best).real()) best = i;
  }
  const double linear_peak = a.omega1(linear_best);
  EXPECT_LE(std::abs(a.omega1(best) - linear_peak), a.d_omega1) << linear_peak << " " << a.omega1(best);
  EXPECT_GT(std::abs(linear_peak - p.omega_0), a.d_omega1);
}

// The absorptive peak is longer along the diagonal than across it in a slow
// bath (quasi-static frequencies: inhomogeneous) and round in a fast one
// (homogeneous) at t2 = 0; in the slow bath it rounds as t2 grows towards
// the memory time 1/gamma = 20 (ratios about 1.0, 1.9 and 1.2).
TEST(TwoDPhysics, ElongationOfThePeakInASlowBathFallsWithTheWaitingTime) {
  const auto ratio = [](double gamma, std::int32_t t2) {
    const driver::two_d_grid g{.t1_points = 64, .t3_points = 64, .every = 100, .t2 = t2, .pad = 256};
    const driver::two_d_results r = run(g, dephasing(gamma), equilibration(2, 2000));
    const peak at = highest(r.absorptive, true);
    return width(r.absorptive, at, +1) / width(r.absorptive, at, -1);
  };
  const double fast = ratio(5.0, 0), slow = ratio(0.05, 0), slow_later = ratio(0.05, 3000);
  EXPECT_NEAR(fast, 1.0, 0.1);
  EXPECT_GT(slow, 1.5);
  EXPECT_LT(slow_later, slow - 0.3);
}

}  // namespace
