// The N-level kernel for processors with AVX2 (this file is compiled with
// -mavx2 and without fused multiply-add).
#define HEOM_KERNEL_NAMESPACE nlevel_avx2
#include "fastengine/nlevel_kernel_impl.hpp"

namespace fastengine {

nlevel_kernel nlevel_kernel_avx2(const nlevel_tables& t) { return nlevel_avx2::pick_nlevel_kernel(t, "avx2"); }

}  // namespace fastengine
