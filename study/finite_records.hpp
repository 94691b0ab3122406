// The one rule by which a point's records count as finite, for every kind
// of point (a relaxation or a steady state, the program's sequence or one of
// its own, a two-dimensional spectrum, the program's bath or [[bath]]
// tables, either integrator).  A point whose records are not finite has
// diverged: it fails, and nothing of it is kept as complete.
#pragma once

#include <string>

#include "study/solve_point.hpp"

namespace study {

// Empty when every value the point records is finite: the equilibrium, every
// sample of every record and of the decay and the two-dimensional signals
// (entries of density matrices, finite only up to 1e3 in size: a step
// that is unstable gets there on its way to infinity), the decay's spectrum
// and the resolvent spectrum, and every entry of element 0 in the record of
// a point of [system] (populations.dat).  Otherwise the first that is not, with its
// file and from when, for example "the last record (FID.dat) is not finite
// from t = 12.5".
std::string non_finite_record(const point_results& r);

}  // namespace study
