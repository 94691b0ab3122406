// The expansion of a study into its points: the grid or the zip of its scan
// axes over its base parameters, each point checked (its parameters, its
// bath's constants, its hierarchy's size, its run lengths), and no two
// points alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/study_model.hpp"
#include "study/study_toml.hpp"

namespace study {

// The points of s (from s.base, s.lengths, s.solves, s.axes and s.combine),
// numbered from 0: in a grid the first axis varies slowest, in a zip point
// i takes the i-th value of every axis.  Failures through r, naming the key
// of the value at fault.
std::vector<point> expand_points(const study_definition& s, const study_reader& r);

// Why a point's hierarchy of `elements` propagated elements over `terms`
// bath terms (Jmax + 1 for the program's bath) cannot be run, or "": its
// slot offsets do not fit the fast engine's 32 bits, or the direct solves it
// asks for (the steady state, the resolvent) would number their sparse
// matrices beyond 32 bits.  The text follows "the hierarchy of ...".
std::string hierarchy_size_problem(const point& p, std::int64_t elements, std::int64_t terms);

// Refuses a point whose parameters or run lengths no run can use.
void check_point(const study_definition& s, const point& p, const study_reader& r);

}  // namespace study
