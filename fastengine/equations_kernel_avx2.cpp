// The general-bath kernel for processors with AVX2 (this file is compiled
// with -mavx2 and without fused multiply-add).
#define HEOM_KERNEL_NAMESPACE equations_avx2
#define HEOM_KERNEL_AVX2 1
#include "fastengine/equations_kernel_impl.hpp"

namespace fastengine {

equations_stage_function equations_stage_avx2(const equations_kernel_tables& t) {
  return equations_avx2::pick_general_stage(t);
}

}  // namespace fastengine
