// The expansion of a study into its points: the grid or the zip of its scan
// axes over its base parameters, each point checked (its parameters, its
// bath's constants, its hierarchy's size, its run lengths), and no two
// points alike.
#pragma once

#include <vector>

#include "study/study_model.hpp"
#include "study/study_toml.hpp"

namespace study {

// The points of s (from s.base, s.lengths, s.solves, s.axes and s.combine),
// numbered from 0: in a grid the first axis varies slowest, in a zip point
// i takes the i-th value of every axis.  Failures through r, naming the key
// of the value at fault.
std::vector<point> expand_points(const study_definition& s, const study_reader& r);

// Refuses a point whose parameters or run lengths no run can use.
void check_point(const study_definition& s, const point& p, const study_reader& r);

}  // namespace study
