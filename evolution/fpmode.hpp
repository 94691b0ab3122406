// Floating-point mode of the integration: results that would be subnormal
// are flushed to zero and subnormal operands are read as zero.  Every thread
// that computes part of a trajectory sets it, so the results never depend on
// which thread computed what.
#pragma once

namespace evolution {

// Sets flush-to-zero and denormals-are-zero on the calling thread.
void set_flush_to_zero_mode();

}  // namespace evolution
