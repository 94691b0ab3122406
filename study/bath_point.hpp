// A point of general baths ([[bath]] tables): the program's sequence of
// stages (relaxation or steady state, pulse, decay, transform, resolvent)
// on the hierarchy over every term of every bath, with the general fast
// engine.  The files have the program's layout; the console starts with the
// baths' terms instead of the program's parameter report.
#pragma once

#include "study/solve_point.hpp"

namespace study {

point_results compute_bath_point(const point& p);

}  // namespace study
