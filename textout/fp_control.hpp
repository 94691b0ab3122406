// The floating-point control bits (MXCSR of x86-64) of the integration's
// mode: results that would be subnormal are flushed to zero, and subnormal
// operands are read as zero.  The integration sets them; the number-to-text
// conversions clear them while they run.
#pragma once

namespace textout {

inline constexpr unsigned flush_to_zero_bit = 0x8000;       // FTZ
inline constexpr unsigned denormals_are_zero_bit = 0x0040;  // DAZ
inline constexpr unsigned flush_to_zero_bits = flush_to_zero_bit | denormals_are_zero_bit;

}  // namespace textout
