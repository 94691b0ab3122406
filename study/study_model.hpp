// What a study is, apart from the file it is read from: the parameters a
// study may set or scan (one table of them), the values and ranges of a
// scan, the direct solves a point asks for, the points and the study.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.hpp"
#include "model/bath.hpp"
#include "model/parameters.hpp"
#include "study/sequence_table.hpp"

namespace study {

struct system_description;  // study/system_table.hpp
struct nlevel_study;        // study/nlevel_point.hpp

// A study that cannot be used.  Where it comes from a study file, the
// message names the file, the line and the key.
class study_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One value of a scanned parameter: integers for Jmax and nmax, doubles
// for the others.
struct scan_value {
  bool integer = false;
  std::int64_t i = 0;
  double d = 0;
};

// One of the ten parameters of the model, and where it lives in
// model::fixed_parameters.  The table below is the one list of them: what a
// study may set in [parameters] or scan in [scan], in the order in which
// parameters.toml writes them.
struct model_parameter {
  std::string_view name;
  double model::fixed_parameters::*real = nullptr;         // a real parameter, or
  std::int32_t model::fixed_parameters::*integer = nullptr;  // an integer one

  bool is_integer() const { return integer != nullptr; }
  scan_value get(const model::fixed_parameters& p) const;
  void set(model::fixed_parameters& p, const scan_value& v) const;
};
const std::vector<model_parameter>& model_parameter_table();
// Whether a parameter belongs to the program's bath (gamma, the two
// couplings, Jmax), which does not apply with [[bath]] tables.
bool is_program_bath_parameter(std::string_view name);
// Null when no parameter has that name.
const model_parameter* find_model_parameter(std::string_view name);

// One of the run lengths of [run], and where it lives in driver::run_lengths.
struct run_length {
  std::string_view name;
  std::int32_t driver::run_lengths::*member;
};
const std::vector<run_length>& run_length_table();
const run_length* find_run_length(std::string_view name);

// Values from start to stop: count of them, linear or logarithmic spacing,
// the end points exactly as written.  count = 1 only where start = stop.
struct value_range {
  double start = 0, stop = 0;
  std::int64_t count = 0;
  bool logarithmic = false;
  std::vector<double> values() const;
};

struct scan_axis {
  std::string name;  // as in the study file
  std::vector<scan_value> values;
  int line = 0;      // where the key stands in the file
};

// How a point finds its equilibrium and its spectrum, from [run]:
//   equilibrium = "relaxation" (the program's run) | "steady-state" (a direct
//                 solve replaces the relaxation)
//   spectrum = "resolvent", spectrum_omega = { start, stop, count }: the
//                 transform of the decay by linear solves at those angular
//                 frequencies as well (spectrum_resolvent.dat), and the
//                 summary's line from it
struct solve_options {
  bool steady_state = false;
  bool resolvent = false;
  // integrator = "adaptive": the error-controlled integrator at `tolerance`
  // instead of the program's fixed step (evolution/adaptive_stepping.hpp).
  bool adaptive = false;
  double tolerance = 1e-8;
  value_range spectrum_omega;  // linear; count = 0 without the resolvent
  // convergence_check = true: the point is run again one level deeper
  // (nmax + 1), and the largest difference of element 0's records between
  // the two runs is reported.
  bool convergence_check = false;
  // density = true (a study with [system]): density.dat, every entry of
  // element 0 at every sample of the record.
  bool density = false;
  // The resolvent's frequencies.
  std::vector<double> omegas() const { return spectrum_omega.values(); }
};

struct point {
  std::int32_t number = 0;
  model::fixed_parameters parameters;
  driver::run_lengths lengths;
  solve_options solves;
  point_sequence sequence;          // the program's fid of the run lengths without [sequence]
  std::vector<scan_value> scanned;  // the values of the axes, in axis order
  // The [[bath]] tables with the point's scanned values; empty: the
  // program's bath (and its exact path).
  std::vector<model::bath_description> baths;
  // A study with [system]: the point's system of N levels, its scanned
  // values in place (study/nlevel_point.hpp); null otherwise.
  std::shared_ptr<const system_description> system;
  std::string system_tables;  // its [system] and [[bath]] tables as TOML, for parameters.toml
};

// The [[bath]] tables of a study file as read (study/bath_table.hpp), with
// the line of every key.
struct bath_tables {
  std::vector<model::bath_description> baths;
  std::vector<std::map<std::string, int>> lines;  // per bath: key -> line
  std::vector<int> table_lines;                   // per bath: the line of [[bath]]
};

// Where a value of the study was given: its line and its key as the file
// names it ("scan.gamma", "parameters.nmax", "run.fid_points").
struct origin {
  int line = 0;
  std::string key;
};

struct study_definition {
  std::string path;      // the study file as given
  std::string text;      // its bytes
  std::string combine = "grid";  // "grid" or "zip"
  model::fixed_parameters base;
  driver::run_lengths lengths;
  solve_options solves;
  sequence_table sequence;      // [sequence]
  std::vector<scan_axis> axes;  // in the order of the file
  std::vector<point> points;
  bath_tables baths;  // none: the program's bath
  std::shared_ptr<nlevel_study> nlevel;  // a study with [system]; null otherwise
  std::map<std::string, origin> origins;  // by name: where each value is set or scanned

  // The line of `name`'s key (0: not in the file), and the key by which
  // messages name it: where it is given, else where it would be given.
  int line_of(const std::string& name) const;
  std::string key_of(const std::string& name) const;
};

// The fastest damping of the hierarchy times the time step: the deepest
// elements decay at (nmax - 1) times the largest of gamma and the Jmax-th
// Matsubara frequency.  Fourth-order Runge-Kutta is stable for a decay rate
// k only while k ST stays below about 2.785; beyond that a run diverges.
double damping_step_product(const model::fixed_parameters& p);
double damping_step_product(const point& p);  // also for [[bath]] tables
inline constexpr double runge_kutta_stability_limit = 2.785;

// Propagated elements of a point's hierarchy (the program's bath or its
// [[bath]] tables).
std::int64_t elements_of(const point& p);

// Runge-Kutta steps of a run of the program's sequence, and of a point's run
// (its relaxation, unless a steady-state solve replaces it, and its train).
std::int64_t steps_of(const driver::run_lengths& lengths);
std::int64_t steps_of(const point& p);
// The steps of a point's relaxation (0 with the steady-state solve, and for
// a point of [system] that starts from a given state).
std::int64_t relaxation_steps_of(const point& p);

// The study has a pulse sequence of its own: a [sequence] table, or a scan
// of a sequence variable.
bool has_own_sequence(const study_definition& s);

// How a point of the study computes its equilibrium and its decay, in
// words: "15 relaxation samples of 10000 steps, 512 decay points of 100
// steps", or for steady-state points "the equilibrium by a steady-state
// solve (no relaxation), 512 decay points of 100 steps".
std::string run_description(const study_definition& s);

// A number as the shortest text that reads back to the same double.
std::string shortest(double value);
std::string text_of(const scan_value& v);
// "1 point", "3 points"; "1 frequency", "3 frequencies".
std::string count_of(std::size_t n, const std::string& thing);
std::string count_of(std::size_t n, const std::string& one, const std::string& many);
// A complex number as "a + b i" or "a - b i", each part the shortest text
// that reads back to it, and never "-0".
std::string complex_text(const std::complex<double>& c);

// parameters.toml of a point: its ten parameters and its run lengths.
std::string parameters_toml(const point& p);

}  // namespace study
