// In-place radix-2 decimation-in-time discrete Fourier transform.
#pragma once

#include <cstdint>

namespace driver {

// data holds n complex numbers as (re, im) pairs; n must be a power of two.
// On return element k is sum_m x(m) exp(sign 2 pi i m k / n), unnormalised,
// in natural order.  Twiddle factors come from a trigonometric recurrence
// with two sine evaluations per pass.
void complex_fft(double* data, std::int32_t n, std::int32_t sign);

}  // namespace driver
