/*
 * Allocates and clears the slot storage, or reports a failed allocation through status.
 */
#include "evolution/state.hpp"

namespace evolution {

hierarchy_state::hierarchy_state(std::int32_t n_regular)
    : storage_(slot_extent(n_regular)), n_regular_(n_regular) {
  zero();
}

hierarchy_state hierarchy_state::with_status(std::int32_t n_regular, int& status) {
  hierarchy_state s;
  s.storage_ = textout::array<liouville_vector>::with_status(slot_extent(n_regular), status);
  // With -2, slot_extent gives 0, matching empty storage; -1 would still mean one slot.
  s.n_regular_ = status == 0 ? n_regular : -2;
  return s;
}

void hierarchy_state::zero() {
  double* r = reals();
  const std::uint64_t n = storage_.size() * 8;
  for (std::uint64_t i = 0; i < n; ++i) r[i] = 0.0;
}

}  // namespace evolution
