// The size of a hierarchy before it is built: how many elements it has, and
// whether their numbers fit the signed 32-bit integers that number them.
//
// Every count of hierarchy elements goes through binomial_within (the
// program's hierarchy by size_of and count_hierarchy, the general baths' by
// general_hierarchy_size): no product is formed that could overflow, and a
// count too large comes back as such.
#pragma once

#include <cstdint>

namespace hierarchy {

// The largest element number a hierarchy may have: 2^31 - 1.
inline constexpr std::int64_t numbering_limit = 2147483647;

// C(n, k) when 0 <= k <= n and C(n, k) <= limit; -1 otherwise (too large,
// or n, k or limit out of range).  Exact for any n, k of 64 bits; at most
// about log2(limit) + 1 steps.
std::int64_t binomial_within(std::int64_t n, std::int64_t k, std::int64_t limit);

struct hierarchy_size {
  bool fits = false;         // false when an element number would not fit 32 bits
  std::int64_t total = 0;    // highest element number, terminators included
  std::int64_t regular = 0;  // propagated elements (n_regular + 1)
};

// C(nmax + Jmax + 1, Jmax + 1) - 1 and C(nmax + Jmax, Jmax + 1).  Jmax < 0,
// nmax < 1, or a highest element number beyond numbering_limit give a size
// that does not fit (its counts are then 0).
hierarchy_size size_of(std::int32_t Jmax, std::int32_t nmax);

// Bytes of the tables build_hierarchy allocates for a hierarchy whose
// highest element number is n_total: index vectors and both links over the
// columns -1 .. n_total, the decay sums and the Matsubara weights.
std::uint64_t table_bytes(std::int32_t Jmax, std::int64_t n_total);

}  // namespace hierarchy
