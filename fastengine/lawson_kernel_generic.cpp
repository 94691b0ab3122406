// The Lawson stage kernel for the baseline instruction set, and the choice
// between the builds.
#define HEOM_KERNEL_NAMESPACE generic
#include "fastengine/lawson_kernel_impl.hpp"

namespace fastengine {

lawson_kernel avx2_lawson_kernel(const kernel_tables& t);  // built with AVX2 enabled

lawson_kernel make_lawson_kernel(const kernel_tables& t, instruction_set set) {
  return set == instruction_set::avx2 ? avx2_lawson_kernel(t) : generic::lawson_pick(t, "generic");
}

}  // namespace fastengine
