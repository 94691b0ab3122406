// A parameter study's file.
//
// A study file is TOML:
//   [parameters]  any of the ten fixed parameters; omitted ones keep the
//                 program's values
//   [run]         the run lengths and the direct solves; omitted ones keep
//                 the program's
//   [sequence]    the pulse sequence of every point (study/sequence_table.hpp);
//                 the program's fid when omitted
//   [scan]        combine = "grid" | "zip", and one or more parameters or
//                 sequence variables (tau, pulses), each a list of values or
//                 { start, stop, count, spacing }
// A parameter is either set in [parameters] or scanned, never both; a
// sequence variable either in [sequence] or scanned.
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
