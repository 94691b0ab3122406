/*
 * Sets two flush bits in the calling thread's SSE control register, leaving its other bits as they
 * were.
 */
#include "evolution/fpmode.hpp"

#include "textout/fp_control.hpp"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#else
#error "this program needs the SSE floating-point control of x86-64"
#endif

namespace evolution {

void set_flush_to_zero_mode() { _mm_setcsr(_mm_getcsr() | textout::flush_to_zero_bits); }

}  // namespace evolution
