/*
 * Computes an unscaled Fourier transform in place on n complex numbers stored as alternating real
 * and imaginary doubles. The data are put in bit-reversed order, then merged by passes that double
 * the block length, so n must be a power of two. The sign argument, +1 or -1, is the sign of the
 * exponent.
 */
#include "driver/fft.hpp"

#include <cmath>
#include <utility>

namespace driver {

void complex_fft(double* data_storage, std::int32_t n, std::int32_t sign) {
  // Positions are counted from 1 as in the usual statement of the algorithm.
  const auto data = [data_storage](std::int32_t position) -> double& {
    return data_storage[position - 1];
  };
  const std::int32_t N2 = 2 * n;

  // Bit-reversal permutation.
  std::int32_t j = 1;
  for (std::int32_t i = 1; i <= N2; i += 2) {
    // Testing i < j exchanges each pair once; for n = 4, j runs 1, 5, 3, 7 and only positions 3
    // and 5 swap.
    if (i < j) {
      std::swap(data(j), data(i));
      std::swap(data(j + 1), data(i + 1));
    }
    std::int32_t m = N2 / 2;
    while (m >= 2 && j > m) {
      j = j - m;
      m = m / 2;
    }
    j = j + m;
  }

  // Butterfly passes of doubling length.
  std::int32_t span = 2;
  while (N2 > span) {
    const std::int32_t stride = 2 * span;
    const double theta = 6.28318530717959 / static_cast<double>(sign * span);
    const double h = std::sin(0.5 * theta);
    // This is cos(theta) - 1 written as -2 sin^2(theta / 2), which avoids cancellation at small
    // angles.
    const double alpha = 0.0 - (2.0 * h) * h;
    const double beta = std::sin(theta);
    double w_re = 1.0;
    double w_im = 0.0;
    for (std::int32_t m = 1; m <= span; m += 2) {
      for (std::int32_t i = m; i <= N2; i += stride) {
        const std::int32_t jj = i + span;
        const double t_re = w_re * data(jj) - w_im * data(jj + 1);
        const double t_im = data(jj + 1) * w_re + data(jj) * w_im;
        data(jj) = data(i) - t_re;
        data(jj + 1) = data(i + 1) - t_im;
        data(i) = t_re + data(i);
        data(i + 1) = t_im + data(i + 1);
      }
      // The imaginary update needs the real part from before this rotation.
      const double old_re = w_re;
      w_re = (alpha * w_re + w_re) - beta * w_im;
      w_im = (alpha * w_im + w_im) + old_re * beta;
    }
    span = stride;
  }
}

}  // namespace driver
