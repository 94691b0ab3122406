#include "hierarchy/hierarchy_size.hpp"

namespace hierarchy {

std::int64_t binomial_within(std::int64_t n, std::int64_t k, std::int64_t limit) {
  if (n < 0 || k < 0 || k > n || limit < 1) return -1;
  if (n - k < k) k = n - k;
  // C(n - k + i, i), i = 1..k, each step exact: C(m + i, i) = C(m + i - 1, i - 1) (m + i) / i.
  // The product is formed in 128 bits (c <= limit < 2^63, m + i <= n < 2^63).
  // With k <= n - k every step at least doubles the count, so a count past
  // the limit is found within about log2(limit) + 1 steps, and the counts
  // before it are smaller, so stopping there is exact.
  __extension__ typedef unsigned __int128 wide;
  const std::int64_t m = n - k;
  std::uint64_t c = 1;
  for (std::int64_t i = 1; i <= k; ++i) {
    const wide next = static_cast<wide>(c) * static_cast<wide>(m + i) / static_cast<wide>(i);
    if (next > static_cast<wide>(limit)) return -1;
    c = static_cast<std::uint64_t>(next);
  }
  return static_cast<std::int64_t>(c);
}

hierarchy_size size_of(std::int32_t Jmax, std::int32_t nmax) {
  hierarchy_size s;
  if (Jmax < 0 || nmax < 1) return s;
  const std::int64_t J = Jmax, n = nmax;
  // The highest element number is the count of every element, minus one.
  const std::int64_t all = binomial_within(n + J + 1, J + 1, numbering_limit + 1);
  if (all < 0) return s;
  s.fits = true;
  s.total = all - 1;
  s.regular = binomial_within(n + J, J + 1, numbering_limit + 1);  // fewer than all
  return s;
}

std::uint64_t table_bytes(std::int32_t Jmax, std::int64_t n_total) {
  const std::uint64_t J = static_cast<std::uint64_t>(Jmax);
  const std::uint64_t columns = static_cast<std::uint64_t>(n_total) + 2;  // -1 .. n_total
  const std::uint64_t links = 3 * columns * (J + 1) * sizeof(std::int32_t);  // index, plus, minus
  const std::uint64_t decay = columns * sizeof(double);
  const std::uint64_t weights = (columns - 1) * J * sizeof(double);
  return links + decay + weights;
}

}  // namespace hierarchy
