// A parameter study's file.
//
// A study file is TOML:
//   [parameters]  any of the ten fixed parameters; omitted ones keep the
//                 program's values
//   [run]         the run lengths and the direct solves; omitted ones keep
//                 the program's
//   [sequence]    the pulse sequence of every point (study/sequence_table.hpp);
//                 the program's fid when omitted
//   [[bath]]      baths given as data in place of the program's
//                 (study/bath_table.hpp)
//   [system]      a system of N levels in place of the program's two-level
//                 system, its [[bath]] tables on its coupling operators
//                 (study/system_table.hpp, study/nlevel_point.hpp)
//   [scan]        combine = "grid" | "zip", and one or more parameters,
//                 bath keys or sequence variables (tau, pulses, t2), each a
//                 list of values or { start, stop, count, spacing }; without
//                 [scan] the study is one point
// A parameter is either set in [parameters] or scanned, never both; a bath
// key either in its [[bath]] table or scanned; a sequence variable either
// in [sequence] or scanned.  A key that its setting would ignore
// (tolerance without the adaptive integrator, spectrum_omega without the
// resolvent) is refused, and so is a steady-state solve of a point without
// a unique equilibrium.
//
// Points are numbered from 0.  In a grid the parameter scanned first in the
// file varies slowest and the last one fastest; in a zip point i takes the
// i-th value of every list.
#pragma once

#include <string>

#include "study/study_model.hpp"

namespace study {

// Reads and checks a study file; throws study_error.
study_definition read_study(const std::string& path);
// The same from the file's text (`path` names it in messages).
study_definition parse_study(const std::string& text, const std::string& path);

}  // namespace study
