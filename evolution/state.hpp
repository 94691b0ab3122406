// The state of the whole hierarchy: one Liouville vector per regular element
// and the zero slot.  Slots run from -1 to n_regular, stored contiguously,
// slot -1 first; slot -1 is the zero that every missing neighbour reads.
#pragma once

#include <cstdint>

#include "model/superoperator.hpp"
#include "textout/array.hpp"

namespace evolution {

using model::complex;
using model::liouville_vector;

// Number of slots for a hierarchy whose highest regular element is n_regular.
inline std::uint64_t slot_extent(std::int32_t n_regular) {
  return n_regular < -1 ? 0 : static_cast<std::uint64_t>(n_regular) + 2;
}

class hierarchy_state {
 public:
  hierarchy_state() = default;
  // Allocates the slots (a failure ends the run); contents are zero.
  explicit hierarchy_state(std::int32_t n_regular);
  // Allocates without ending the run: on failure status is nonzero and the
  // state is empty.  Contents are unspecified on success.
  static hierarchy_state with_status(std::int32_t n_regular, int& status);

  liouville_vector& slot(std::int32_t e) { return storage_[static_cast<std::uint64_t>(e + 1)]; }
  const liouville_vector& slot(std::int32_t e) const {
    return storage_[static_cast<std::uint64_t>(e + 1)];
  }
  // Component k (1..4) of slot e.
  complex& operator()(int k, std::int32_t e) { return slot(e)[k - 1]; }
  const complex& operator()(int k, std::int32_t e) const { return slot(e)[k - 1]; }

  std::int32_t n_regular() const { return n_regular_; }
  std::uint64_t slot_count() const { return storage_.size(); }
  // All slots, slot -1 first.
  liouville_vector* slots() { return storage_.data(); }
  const liouville_vector* slots() const { return storage_.data(); }
  // The same storage as 8 doubles per slot (re, im of components 1..4).
  double* reals() { return reinterpret_cast<double*>(storage_.data()); }
  const double* reals() const { return reinterpret_cast<const double*>(storage_.data()); }

  void zero();

 private:
  textout::array<liouville_vector> storage_;
  std::int32_t n_regular_ = -2;
};

}  // namespace evolution
