#include "hierarchy/hierarchy_size.hpp"

#include <limits>

namespace hierarchy {

namespace {

constexpr std::uint64_t numbering_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// C(n, k) built up as C(n - k + i, i), i = 1..k, each step exact.  Stops,
// with ok = false, as soon as the count passes what 32 bits can number.
std::int64_t binomial(std::int64_t n, std::int64_t k, bool& ok) {
  std::uint64_t c = 1;
  for (std::int64_t i = 1; i <= k; ++i) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(c, static_cast<std::uint64_t>(n - k + i), &product)) {
      ok = false;
      return 0;
    }
    c = product / static_cast<std::uint64_t>(i);
    if (c > numbering_limit + 1) {
      ok = false;
      return 0;
    }
  }
  return static_cast<std::int64_t>(c);
}

}  // namespace

hierarchy_size size_of(std::int32_t Jmax, std::int32_t nmax) {
  hierarchy_size s;
  if (Jmax < 0 || nmax < 1) return s;
  bool ok = true;
  const std::int64_t all = binomial(static_cast<std::int64_t>(nmax) + Jmax + 1, Jmax + 1, ok);
  const std::int64_t regular = binomial(static_cast<std::int64_t>(nmax) + Jmax, Jmax + 1, ok);
  s.fits = ok && static_cast<std::uint64_t>(all - 1) <= numbering_limit;
  s.total = all - 1;
  s.regular = regular;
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
