// The N-level kernel for the baseline instruction set, and the choice
// between the builds.
#define HEOM_KERNEL_NAMESPACE nlevel_generic
#include "fastengine/nlevel_kernel_impl.hpp"

namespace fastengine {

nlevel_kernel nlevel_kernel_avx2(const nlevel_tables& t);  // built with AVX2 enabled

const char* coupling_kind_name(coupling_kind kind) {
  switch (kind) {
    case coupling_kind::projector:
      return "projector";
    case coupling_kind::diagonal:
      return "diagonal";
    case coupling_kind::general:
      break;
  }
  return "general";
}

nlevel_kernel make_nlevel_kernel(const nlevel_tables& t, instruction_set set) {
  return set == instruction_set::avx2 ? nlevel_kernel_avx2(t) : nlevel_generic::pick_nlevel_kernel(t, "generic");
}

}  // namespace fastengine
