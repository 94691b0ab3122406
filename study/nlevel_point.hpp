// Points of N-level studies: a study file with a [system] table
// (study/system_table.hpp).  Each point reads its own [system] and [[bath]]
// tables, with the point's scanned values put in place of the file's, through
// read_system_table, so that every point is checked and converted by the one
// reader.  Its run, on the plain N-level reference (evolution/nlevel_*):
//
//   initial = "equilibrium": element 0 starts as the maximally mixed state
//     1/N (every other element zero) and is propagated for
//     relaxation_samples x steps_per_relaxation_sample steps of ST;
//   any other initial state: element 0 is that state, with no relaxation;
//   equilibrium = "steady-state" (with initial = "equilibrium"): the whole
//     equilibrium hierarchy by direct::nlevel_steady_state, no relaxation;
//
// with spectrum = "resolvent" (a system with a dipole, initial =
// "equilibrium"): the absorption spectrum of the equilibrium hierarchy at
// spectrum_omega's frequencies (absorption.dat, absorption_peak);
//
// then the record: element 0 at t = 0 and after every steps_per_fid_point
// steps, fid_points times.  With units = "cm-1" ST (of [parameters]) and
// every time are in fs; with "omega0" in 1/omega_0.
//
// The scan of an N-level study reaches `temperature` ([system]),
// "bath<b>.<key>" of the [[bath]] keys lambda, gamma, omega, terms and
// "hamiltonian[i][j]" (1-based), a real number that sets both H_ij and H_ji
// (H stays Hermitian); nmax and ST as in other studies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "study/solve_point.hpp"
#include "study/study_model.hpp"
#include "study/study_toml.hpp"
#include "study/system_table.hpp"

namespace study {

// What an N-level study keeps of its file beyond study_definition: the
// lines of its tables.
struct nlevel_study {
  int system_line = 0;
  std::int32_t levels = 0;  // of point 0
};

// Whether a [parameters] key applies beside [system]: nmax and ST.
bool is_nlevel_parameter(const std::string& name);

// A [scan] key of an N-level study other than nmax and ST: checks it and
// returns its axis (values read as the key takes them).  Throws study_error
// for an unknown key and for a key also set in the file.
scan_axis nlevel_axis(const study_reader& r, const study_definition& s, const std::string& name,
                      const toml::node& value);

// The [system] description of point `pt` (its scanned values in place).
// Throws study_error naming the key; a scanned value's message names the
// point.
std::shared_ptr<const system_description> nlevel_point_system(const study_definition& s, const point& pt);

// The point's [system] and [[bath]] tables as TOML, with its scanned values.
std::string nlevel_tables_toml(const study_definition& s, const point& pt);

// Propagated elements of the point's hierarchy: C(nmax - 1 + K, K) over its
// K bath terms; -1 when too many to number.
std::int64_t nlevel_elements(const point& p);
// The point's memory: the hierarchy's tables and the five states of the
// plain propagator (evolution::nlevel_state_bytes).
std::uint64_t nlevel_memory(const point& p);
// (nmax - 1) x the fastest |nu_k| x ST, as damping_step_product.
double nlevel_damping_step_product(const point& p);
// Seconds of the point's run on one thread of the plain reference.
double nlevel_estimated_seconds(const point& p);

// Runs the point in the current folder: populations.dat, density.dat with
// density = true of [run], absorption.dat with spectrum = "resolvent".  With
// equilibrium = "steady-state" the equilibrium hierarchy (every element) is
// direct::nlevel_steady_state's, in place of the relaxation.  Throws std::exception when a file cannot be
// written or the hierarchy cannot be built.
point_results compute_nlevel_point(const point& p);

// The levels' names as the files and the summary use them: "11", "22", ...
// (from "00" with a ground level); with ten levels or more "1_1", "10_10".
std::vector<std::string> level_names(std::int32_t levels, bool ground_level);
// The summary's columns of an N-level study: rho_<mm> of every level,
// trace_drift, elements, wall_seconds.
std::vector<std::string> nlevel_observable_names(const study_definition& s);

// A population below this, at any sample of the record, is flagged as a
// truncation artefact.
inline constexpr double negative_population_limit = -1e-6;

// The flag of the point's record, as the two-level points word it: the
// lowest population and, where lower still, the lowest eigenvalue of rho's
// Hermitian part below negative_population_limit, each with when, and what
// may mend it; none for a physical record.
std::vector<std::string> nlevel_warnings(const point& p, const point_results& r);

// result.toml of an N-level point: the final populations, the trace's
// drift (the largest |tr rho - 1| of the record), the absorption's peak
// position (with the spectrum), the elements, the wall
// time and, where there are any, `warnings`, an array of strings.
std::string nlevel_result_toml(const point& p, const point_results& r, double wall_seconds);

// The files of a record: populations.dat (t and every rho_mm) and
// density.dat (t, then Re and Im of every entry, row by row).
std::string nlevel_populations_file(const point& p, const point_results& r);
std::string nlevel_density_file(const point& p, const point_results& r);

// absorption.dat: a comment line, then omega (as spectrum_omega gives it: cm-1
// with units = "cm-1", solved at 2 pi c omega in rad/fs) and I(omega) =
// Re S(omega) of direct::dipole_spectrum, from the equilibrium hierarchy.
std::string nlevel_absorption_file(const point& p, const point_results& r);
// The index of I's largest value (result.toml's absorption_peak).
std::size_t absorption_peak(const point_results& r);

// How a point of the study runs, in words (plan's "each point:").
std::string nlevel_run_description(const study_definition& s);

}  // namespace study
