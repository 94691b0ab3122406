// The study file's [sequence] table: which pulse sequence each point runs.
//
//   [sequence]
//   preset = "hahn_echo"  # "fid" (the default: the program's), "ramsey", "hahn_echo", "cpmg", "xy4"
//   tau = 20.0            # the delay (a sequence variable; [scan] may scan it)
//   pulses = 4            # cpmg and xy4: the refocusing pulses (xy4: a multiple of 4)
//   record = 40.0         # how long the signal after the last pulse is recorded
//   every = 1.0           # its sampling interval (default: steps_per_fid_point x ST)
//
// or, in place of a preset, an explicit train of [[sequence.steps]], each
// with one of  pulse = { angle, phase }  (degrees, within
// driver::largest_pulse_degrees; phase 0 by default),
// evolve = TIME or the name of a sequence variable, and
// record = { time, every }.  Times are in units of 1/omega_0 and must be
// whole numbers of steps ST.
//
// The preset two_d (driver/two_d.hpp), a two-dimensional spectrum:
//   preset = "two_d"
//   t1_points = 64          # samples of t1 and of t3 (powers of two, at least 2)
//   t3_points = 64
//   every = 1.0             # their sampling interval
//   t2 = 0.0                # the waiting time (a sequence variable; default 0)
//   pad = 256               # optional: each axis zero-filled to this length
//   phase_cycle = "pathways"  # or "literal": the 64-step cycle run pulse by pulse
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "driver/run.hpp"
#include "driver/sequence.hpp"
#include "driver/two_d.hpp"
#include "model/parameters.hpp"

namespace study {

// The variables a sequence may use and [scan] may scan beside the model's
// parameters.
const std::vector<std::string>& sequence_variable_names();
bool is_sequence_variable(const std::string& name);

// One step of an explicit train as the file writes it.
struct written_step {
  driver::sequence_step::kind what = driver::sequence_step::kind::evolve;
  double angle = 0, phase = 0;  // pulse
  double time = 0;              // evolve, record
  std::string variable;         // evolve: the sequence variable it names, if any
  double every = 0;             // record (0: the default)
  int line = 0;
  std::string key;              // "sequence.steps[i]"
};

// The [sequence] table as read, before the points' values are known.
struct sequence_table {
  bool given = false;        // the file has a [sequence] table
  std::string preset = "fid";
  bool explicit_steps = false;
  std::vector<written_step> steps;
  bool has_tau = false, has_pulses = false, has_record = false, has_every = false;
  bool has_t2 = false;
  double t2 = 0;
  int t2_line = 0;
  // two_d: the grid's sample counts and zero-fill (0: not given), the phase cycle.
  std::int64_t t1_points = 0, t3_points = 0, pad = 0;
  int t1_points_line = 0, t3_points_line = 0, pad_line = 0, phase_cycle_line = 0;
  driver::phase_cycle cycle = driver::phase_cycle::pathways;
  double tau = 0;
  std::int64_t pulses = 0;
  double record = 0, every = 0;
  int line = 0, preset_line = 0, tau_line = 0, pulses_line = 0, record_line = 0, every_line = 0;

  bool uses(const std::string& variable) const;
};

// The sequence of one point, with the values of its sequence variables.
struct point_sequence {
  std::string name = "fid";  // the preset, or "steps" for an explicit train
  bool program = true;       // no [sequence] table: the program's fid of the run lengths
  bool has_tau = false;
  double tau = std::numeric_limits<double>::quiet_NaN();
  std::int64_t pulses = 0;
  driver::pulse_sequence train;
  std::int64_t echo_steps = -1;  // from the first pulse to the refocusing instant; -1: none
  std::int64_t steps = 0;        // Runge-Kutta steps of the train
  bool two_d = false;            // the preset two_d: the grid below in place of the train
  driver::two_d_grid grid;

  // The last record is transformed (fft_FID.dat):
  // driver::last_record_is_transformed.
  bool transformed() const;
};

// Reads [sequence] (node may be null: no table).  `fail(line, key, what)`
// reports a bad value and does not return.
using failure = std::function<void(int line, const std::string& key, const std::string& what)>;
sequence_table read_sequence_table(const toml::node* node, const failure& fail);

// The values of one point's sequence variables: each given in the table or
// scanned, or not at all, with the line where it is given (a scan's line for
// a scanned one), for messages.
template <typename T>
struct sequence_value {
  bool given = false;
  T value{};
  int line = 0;
};
struct point_variables {
  sequence_value<double> tau;
  sequence_value<std::int64_t> pulses;
  sequence_value<double> t2;
};

// The point's sequence for the values of its sequence variables.  Times are
// checked against the point's ST.
point_sequence build_point_sequence(const sequence_table& table, const point_variables& values,
                                    const model::fixed_parameters& parameters,
                                    const driver::run_lengths& lengths, const failure& fail);

// The [sequence] section of a point's parameters.toml (empty for the
// program's sequence): a table that gives the same train again.
std::string sequence_toml(const point_sequence& s, double ST);

}  // namespace study
