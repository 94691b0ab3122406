// A two-level hierarchy's state as an N-level one of two levels and back:
// component c (1..4) of an element is entry (i, j) = ((c - 1) / 2, (c - 1) % 2)
// of its 2 x 2 matrix.  Exact copies, for tests that hold the N-level path
// against the two-level one.
#pragma once

#include <cstdint>

#include "evolution/nlevel_state.hpp"
#include "evolution/state.hpp"
#include "model/square_matrix.hpp"

namespace test_support {

inline evolution::nlevel_state nlevel_copy(const evolution::hierarchy_state& h) {
  evolution::nlevel_state s(2, h.n_regular());
  for (std::int32_t e = 0; e <= h.n_regular(); ++e) {
    model::square_matrix m(2);
    for (int c = 1; c <= 4; ++c) m((c - 1) / 2, (c - 1) % 2) = h(c, e);
    s.set_matrix(e, m);
  }
  return s;
}

inline evolution::hierarchy_state two_level_copy(const evolution::nlevel_state& s) {
  evolution::hierarchy_state h(s.n_regular());
  for (std::int32_t e = 0; e <= s.n_regular(); ++e) {
    const model::square_matrix m = s.matrix(e);
    for (int c = 1; c <= 4; ++c) h(c, e) = m((c - 1) / 2, (c - 1) % 2);
  }
  return h;
}

}  // namespace test_support
