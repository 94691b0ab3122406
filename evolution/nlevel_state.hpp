// The state of a hierarchy of N-level elements: per element its N x N
// matrix, row by row, as 2 N N doubles (re, im of each entry), the elements
// one after another from element 0 (the reduced density matrix) to
// n_regular.  There is no slot for the cut-off layer: a missing neighbour is
// simply left out of the equations.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "model/square_matrix.hpp"

namespace evolution {

// Bytes of a state of `levels` levels and elements 0 .. n_regular (the
// largest std::uint64_t when it exceeds the address range).
std::uint64_t nlevel_state_bytes(std::int32_t levels, std::int32_t n_regular);

class nlevel_state {
 public:
  nlevel_state() = default;
  // Zeros for elements 0 .. n_regular of `levels` levels.  Throws
  // std::invalid_argument for levels < 1 or n_regular < 0, std::length_error
  // when the state would not fit in memory's address range, and
  // std::bad_alloc when it cannot be allocated.
  nlevel_state(std::int32_t levels, std::int32_t n_regular);

  std::int32_t levels() const { return levels_; }
  std::int32_t n_regular() const { return n_regular_; }
  // Doubles per element: 2 N N.
  std::size_t element_doubles() const { return 2 * static_cast<std::size_t>(levels_) * static_cast<std::size_t>(levels_); }

  double* element(std::int32_t e) { return storage_.data() + static_cast<std::size_t>(e) * element_doubles(); }
  const double* element(std::int32_t e) const {
    return storage_.data() + static_cast<std::size_t>(e) * element_doubles();
  }
  // All elements' doubles, element 0 first.
  double* data() { return storage_.data(); }
  const double* data() const { return storage_.data(); }
  std::size_t size() const { return storage_.size(); }

  // Element e as a matrix, and the reverse (a matrix of `levels` rows).
  model::square_matrix matrix(std::int32_t e) const;
  void set_matrix(std::int32_t e, const model::square_matrix& m);

 private:
  std::int32_t levels_ = 0;
  std::int32_t n_regular_ = -1;
  std::vector<double> storage_;
};

}  // namespace evolution
