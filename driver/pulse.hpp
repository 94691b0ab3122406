// A pulse on the whole hierarchy: every regular element is rotated exactly
// like the system's density matrix, X -> U X U^dagger.
#pragma once

#include "evolution/state.hpp"
#include "model/pulse.hpp"

namespace driver {

// to(., j) := right (left from(., j)) for every regular element j, in the
// program's order of operations; the zero slot of `to` is not touched.
// `from` and `to` may be the same state.
void rotate_elements(const model::pulse_superoperators& pulse,
                     const evolution::hierarchy_state& from, evolution::hierarchy_state& to);

// to(., j) := S from(., j) for every regular element j (a pulse's pathway
// part, model/pathway.hpp); the zero slot of `to` is not touched.  `from`
// and `to` may be the same state.
void map_elements(const model::superoperator& S, const evolution::hierarchy_state& from,
                  evolution::hierarchy_state& to);

}  // namespace driver
