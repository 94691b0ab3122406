// The Lawson stage kernel for processors with AVX2 (this file is compiled
// with -mavx2 and without fused multiply-add).
#define HEOM_KERNEL_NAMESPACE avx2
#define HEOM_KERNEL_AVX2 1
#include "fastengine/lawson_kernel_impl.hpp"

namespace fastengine {

lawson_kernel avx2_lawson_kernel(const kernel_tables& t) { return avx2::lawson_pick(t, "avx2"); }

}  // namespace fastengine
