// The fast kernel for processors with AVX2 (this file is compiled with
// -mavx2 and without fused multiply-add).
#define HEOM_KERNEL_NAMESPACE avx2
#define HEOM_KERNEL_AVX2 1
#include "fastengine/rk4_kernel_impl.hpp"

namespace fastengine {

kernel avx2_kernel(const kernel_tables& t) { return avx2::pick(t, "avx2"); }

}  // namespace fastengine
