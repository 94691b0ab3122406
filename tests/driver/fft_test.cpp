/*
 * Checks an in-place complex FFT against inputs whose transforms are known in closed form. The
 * data are n complex numbers held as 2n doubles, real part at 2k and imaginary part at 2k + 1, and
 * the last argument picks the exponent's sign. The transform overwrites its buffer, so expected
 * values come from formulas, literals or a copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/fft.hpp"

namespace {

using driver::complex_fft;

// An integer p gives whole cycles over the n samples, so nothing leaks into neighbouring elements.
std::vector<double> tone(int n, int p) {
  std::vector<double> x(2 * n);
  for (int m = 0; m < n; ++m) {
    const double phase = 2.0 * M_PI * m * p / n;
    x[2 * m] = std::cos(phase);
    x[2 * m + 1] = std::sin(phase);
  }
  return x;
}

TEST(ComplexFft, SinglePointAndEmptyInputAreLeftAlone) {
  std::vector<double> one = {0.375, -1.25};
  complex_fft(one.data(), 1, +1);
  EXPECT_EQ(one, (std::vector<double>{0.375, -1.25}));
  double untouched[2] = {3.0, 4.0};
  complex_fft(untouched, 0, +1);
  complex_fft(untouched, -4, -1);
  EXPECT_EQ(untouched[0], 3.0);
  EXPECT_EQ(untouched[1], 4.0);
}

TEST(ComplexFft, ConstantConcentratesAtZeroFrequency) {
  for (const int sign : {+1, -1}) {
    const int n = 64;
    std::vector<double> x(2 * n);
    for (int m = 0; m < n; ++m) {
      x[2 * m] = 0.5;
      x[2 * m + 1] = -0.25;
    }
    complex_fft(x.data(), n, sign);
    // The 64 equal samples add up to 32 - 16i here and cancel at every other k.
    EXPECT_NEAR(x[0], 0.5 * n, 1e-12);
    EXPECT_NEAR(x[1], -0.25 * n, 1e-12);
    for (int k = 1; k < n; ++k) EXPECT_NEAR(std::hypot(x[2 * k], x[2 * k + 1]), 0.0, 1e-12) << k;
  }
}

// A tone exp(2 pi i m p / n) appears at k = n - p for the transform with
// sign +1 (exponent +2 pi i m k / n) and at k = p for sign -1.
TEST(ComplexFft, PureToneLandsInTheElementOfItsSign) {
  const int n = 512;
  for (const int p : {1, 5, 100, 255}) {
    for (const int sign : {+1, -1}) {
      std::vector<double> x = tone(n, p);
      complex_fft(x.data(), n, sign);
      // The phases cancel where k + p = n for sign +1, so p = 5 peaks at 507.
      const int peak = sign == +1 ? n - p : p;
      for (int k = 0; k < n; ++k) {
        const double magnitude = std::hypot(x[2 * k], x[2 * k + 1]);
        EXPECT_NEAR(magnitude, k == peak ? n : 0.0, 1e-9) << "p " << p << " sign " << sign
                                                          << " k " << k;
      }
    }
  }
}

TEST(ComplexFft, ForwardThenBackwardGivesNTimesTheInput) {
  const int n = 256;
  std::vector<double> x(2 * n);
  for (int q = 0; q < 2 * n; ++q) x[q] = std::sin(0.37 * q) + 0.1 * (q % 7);
  // Neither direction divides by n, so the round trip scales by 256; x stays as reference.
  std::vector<double> y = x;
  complex_fft(y.data(), n, +1);
  complex_fft(y.data(), n, -1);
  for (int q = 0; q < 2 * n; ++q) EXPECT_NEAR(y[q], n * x[q], 1e-10) << q;
}

}  // namespace
