// The size of a hierarchy before it is built: how many elements it has, and
// whether their numbers fit the signed 32-bit integers that number them.
#pragma once

#include <cstdint>

namespace hierarchy {

struct hierarchy_size {
  bool fits = false;         // false when an element number would not fit 32 bits
  std::int64_t total = 0;    // highest element number, terminators included
  std::int64_t regular = 0;  // propagated elements (n_regular + 1)
};

// C(nmax + Jmax + 1, Jmax + 1) - 1 and C(nmax + Jmax, Jmax + 1), computed
// without overflow (count_hierarchy assumes they fit).  Jmax < 0 or
// nmax < 1 gives a size that does not fit.
hierarchy_size size_of(std::int32_t Jmax, std::int32_t nmax);

// Bytes of the tables build_hierarchy allocates for a hierarchy whose
// highest element number is n_total: index vectors and both links over the
// columns -1 .. n_total, the decay sums and the Matsubara weights.
std::uint64_t table_bytes(std::int32_t Jmax, std::int64_t n_total);

}  // namespace hierarchy
