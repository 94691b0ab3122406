// A parameter study: the study file, its scan and the points it defines.
//
// A study file is TOML:
//   [parameters]  any of the ten fixed parameters; omitted ones keep the
//                 program's values
//   [run]         the run lengths; omitted ones keep the program's
//   [scan]        combine = "grid" | "zip", and one or more parameters, each
//                 a list of values or { start, stop, count, spacing }
//
// Points are numbered from 0.  In a grid the parameter scanned first in the
// file varies slowest and the last one fastest; in a zip point i takes the
// i-th value of every list.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/run.hpp"
#include "model/parameters.hpp"

namespace study {

// A study file that cannot be used.  The message names the file, the line
// and the key.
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
  double omega_start = 0, omega_stop = 0;
  std::int32_t omega_count = 0;
  // The resolvent's frequencies, linear from start to stop.
  std::vector<double> omegas() const;
};

struct point {
  std::int32_t number = 0;
  model::fixed_parameters parameters;
  driver::run_lengths lengths;
  solve_options solves;
  std::vector<scan_value> scanned;  // the values of the axes, in axis order
};

struct study_definition {
  std::string path;      // the study file as given
  std::string text;      // its bytes
  std::string combine;   // "grid" or "zip"
  model::fixed_parameters base;
  driver::run_lengths lengths;
  solve_options solves;
  std::vector<scan_axis> axes;  // in the order of the file
  std::vector<point> points;
  std::map<std::string, int> lines;  // the line on which each parameter is set or scanned
};

// Reads and checks a study file; throws study_error.
study_definition read_study(const std::string& path);
// The same from the file's text (`path` names it in messages).
study_definition parse_study(const std::string& text, const std::string& path);

// The names of the parameters a study may set or scan.
const std::vector<std::string>& parameter_names();
bool is_integer_parameter(const std::string& name);

// The value of a parameter of a point's fixed parameters, as a scan value.
scan_value parameter_value(const model::fixed_parameters& p, const std::string& name);

// Sizes of a point's hierarchy, computed without overflow.  fits is false
// when the element numbers do not fit a signed 32-bit integer.
struct hierarchy_size {
  bool fits = false;
  std::int64_t total = 0;    // highest element number, terminators included
  std::int64_t regular = 0;  // propagated elements
};
hierarchy_size size_of(std::int32_t Jmax, std::int32_t nmax);

// Bytes a run of the point holds at its peak (states, integrator buffers,
// hierarchy tables), an estimate from the sizes.
std::uint64_t memory_of(const point& p);

// The fastest damping of the hierarchy times the time step: the deepest
// elements decay at (nmax - 1) times the largest of gamma and the Jmax-th
// Matsubara frequency.  Fourth-order Runge-Kutta is stable for a decay rate
// k only while k ST stays below about 2.785; beyond that a run diverges.
double damping_step_product(const model::fixed_parameters& p);
inline constexpr double runge_kutta_stability_limit = 2.785;

// Runge-Kutta steps of a run.
std::int64_t steps_of(const driver::run_lengths& lengths);

// A number as the shortest text that reads back to the same double.
std::string shortest(double value);
std::string text_of(const scan_value& v);

// parameters.toml of a point: its ten parameters and its run lengths.
std::string parameters_toml(const point& p);

}  // namespace study
