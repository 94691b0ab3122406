#include "evolution/fpmode.hpp"

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace evolution {

#if defined(__x86_64__) || defined(__SSE2__)
namespace {
constexpr unsigned flush_to_zero_bit = 0x8000;       // MXCSR.FTZ
constexpr unsigned denormals_are_zero_bit = 0x0040;  // MXCSR.DAZ
}  // namespace

void set_flush_to_zero_mode() {
  _mm_setcsr(_mm_getcsr() | flush_to_zero_bit | denormals_are_zero_bit);
}

bool flush_to_zero_mode_is_set() {
  const unsigned both = flush_to_zero_bit | denormals_are_zero_bit;
  return (_mm_getcsr() & both) == both;
}
#else
#error "this program needs the SSE floating-point control of x86-64"
#endif

}  // namespace evolution
