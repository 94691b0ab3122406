// The general-bath kernel for processors with AVX2 (this file is compiled
// with -mavx2 and without fused multiply-add).
#define HEOM_KERNEL_NAMESPACE equations_avx2
#define HEOM_KERNEL_AVX2 1
#include "fastengine/equations_kernel_impl.hpp"

namespace fastengine {

void equations_stage_avx2(const equations_kernel_tables& t, int stage, const prefetch_plan& plan,
                          const stage_buffers& b) {
  equations_avx2::general_stage(t, stage, plan, b);
}

}  // namespace fastengine
