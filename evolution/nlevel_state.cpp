/*
 * Sizes, allocates and converts the flat storage of an N-level hierarchy state. The size function
 * and the constructor both test for overflow by division before they multiply; the first reports
 * it as the largest value, the second throws. matrix() and set_matrix() copy single elements
 * between this storage and matrix objects.
 */
#include "evolution/nlevel_state.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace evolution {

std::uint64_t nlevel_state_bytes(std::int32_t levels, std::int32_t n_regular) {
  if (levels < 1 || n_regular < 0) return 0;
  const std::uint64_t squared = static_cast<std::uint64_t>(levels) * static_cast<std::uint64_t>(levels);
  // The square of a 32-bit level count fits in 64 bits, but 16 times it may not. For 3 levels and
  // n_regular = 4, per is 144 bytes and the result 720.
  if (squared > std::numeric_limits<std::uint64_t>::max() / (2 * sizeof(double)))
    return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t per = 2 * sizeof(double) * squared;
  const std::uint64_t elements = static_cast<std::uint64_t>(n_regular) + 1;
  if (elements > std::numeric_limits<std::uint64_t>::max() / per) return std::numeric_limits<std::uint64_t>::max();
  return elements * per;
}

nlevel_state::nlevel_state(std::int32_t levels, std::int32_t n_regular) {
  if (levels < 1) throw std::invalid_argument("a state needs at least one level, not " + std::to_string(levels));
  if (n_regular < 0)
    throw std::invalid_argument("a state needs at least element 0, not up to element " + std::to_string(n_regular));
  const std::size_t per = 2 * static_cast<std::size_t>(levels) * static_cast<std::size_t>(levels);
  const std::size_t elements = static_cast<std::size_t>(n_regular) + 1;
  // Dividing the limit twice keeps the test itself from overflowing; passing it means elements *
  // per doubles can be counted in bytes.
  if (elements > std::numeric_limits<std::size_t>::max() / sizeof(double) / per)
    throw std::length_error("a state of " + std::to_string(elements) + " elements of " + std::to_string(levels) +
                            " levels does not fit in memory");
  levels_ = levels;
  n_regular_ = n_regular;
  storage_.assign(elements * per, 0.0);
}

// Returns a copy, so later writes to the state do not reach it. The caller keeps e within
// 0..n_regular, as element() only offsets a pointer.
model::square_matrix nlevel_state::matrix(std::int32_t e) const {
  model::square_matrix m(levels_);
  const double* v = element(e);
  // Entry q takes doubles 2q and 2q + 1: for N = 2, q runs from 0 to 3 and q = 2 reads doubles 4
  // and 5.
  for (std::size_t q = 0; q < element_doubles() / 2; ++q) m.data()[q] = {v[2 * q], v[2 * q + 1]};
  return m;
}

void nlevel_state::set_matrix(std::int32_t e, const model::square_matrix& m) {
  // A larger matrix would otherwise be cut short and a smaller one read past its end, since the
  // loop length comes from the state.
  if (m.size() != levels_)
    throw std::invalid_argument("a matrix of " + std::to_string(m.size()) + " rows in a state of " +
                                std::to_string(levels_) + " levels");
  double* v = element(e);
  for (std::size_t q = 0; q < element_doubles() / 2; ++q) {
    v[2 * q] = m.data()[q].real();
    v[2 * q + 1] = m.data()[q].imag();
  }
}

}  // namespace evolution
