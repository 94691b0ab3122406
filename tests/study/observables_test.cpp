// The observables a study records of a point's spectrum and decay.
#include <gtest/gtest.h>

#include <cmath>

#include "study/observables.hpp"

namespace {

TEST(Observables, WidthOfATriangleLine) {
  // A triangle of height 4 on x = 0..8, peak at x = 4: half maximum at 2 and 6.
  std::vector<double> x, y;
  for (int i = 0; i <= 8; ++i) {
    x.push_back(i);
    y.push_back(4.0 - std::abs(i - 4));
  }
  EXPECT_EQ(study::full_width_at_half_maximum(x, y, 4), 4.0);
  // Half maximum between samples: interpolated.
  const std::vector<double> y2 = {0, 1, 3, 4, 3, 1, 0};
  const std::vector<double> x2 = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_DOUBLE_EQ(study::full_width_at_half_maximum(x2, y2, 3), 2 * (3 - 1.5));
}

TEST(Observables, NoWidthWhereHalfMaximumIsNotReached) {
  const std::vector<double> x = {0, 1, 2, 3}, y = {3, 4, 3, 1};
  EXPECT_TRUE(std::isnan(study::full_width_at_half_maximum(x, y, 1)));
}

TEST(Observables, OneOverETimeOfAnExponential) {
  std::vector<double> t, a;
  for (int k = 1; k <= 40; ++k) {
    t.push_back(k);
    a.push_back(std::exp(-(k - 1) / 10.0));
  }
  // Falls to 1/e of the first sample 10 time units after it.
  EXPECT_NEAR(study::one_over_e_time(t, a), 11.0, 1e-12);
  const std::vector<double> flat = {1, 1, 1};
  EXPECT_TRUE(std::isnan(study::one_over_e_time({1, 2, 3}, flat)));
}

TEST(Observables, FromARunsResults) {
  driver::run_results r;
  r.elements = 35;
  r.rho_last_sample[0] = {0.25, 0};
  r.rho_equilibrium[0] = {0.2, 0};
  r.rho_equilibrium[1] = {0.01, -0.02};
  r.rho_equilibrium[3] = {0.8, 0};
  r.d_omega = 0.5;
  r.spectrum = {1, 2, 6, 2, 1};  // at omega = 0.5, 1.0, 1.5, 2.0, 2.5
  r.sample_interval = 2;
  for (int k = 0; k < 8; ++k) {
    const double m = std::exp(-k / 2.0);
    r.fid_signal.push_back(m * std::cos(k));
    r.fid_signal.push_back(m * std::sin(k));
  }
  const study::observables o = study::observe(r);
  EXPECT_EQ(o.rho11, 0.2);
  EXPECT_EQ(o.rho22, 0.8);
  EXPECT_EQ(o.re_rho12, 0.01);
  EXPECT_EQ(o.im_rho12, -0.02);
  EXPECT_EQ(o.rho11_drift, 0.2 - 0.25);
  EXPECT_EQ(o.peak_omega, 1.5);
  EXPECT_EQ(o.peak_magnitude, 6.0);
  EXPECT_DOUBLE_EQ(o.fwhm, 2 * 0.5 * (1 - 0.25));  // half maximum 3 a quarter of a step past the neighbours
  EXPECT_NEAR(o.decay_time, 2 + 2 * 2.0, 1e-12);   // |rho12| = e^(-k/2) at t = 2 (k + 1)
}

}  // namespace
