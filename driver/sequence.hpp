// A run as a sequence of stages: the set-up, the equilibration (the
// relaxation with its run lengths, or a solve that the caller supplies),
// then a train of steps on the equilibrated hierarchy,
//   pulse(angle, phase)   an instantaneous rotation of every element,
//   evolve(steps)         free evolution,
//   record(samples, every) free evolution with rho12 sampled every `every`
//                         steps,
// and the spectrum of the last record.  The program's run is the sequence
// fid = pulse(90, 0), record(fid_points, steps_per_fid_point).
//
// Files: the last record goes to FID.dat (time since the record began,
// Re rho12, Im rho12; the program's layout) and its transform to
// fft_FID.dat when its number of samples is a power of two of at least 8
// (otherwise the console says why there is none); an earlier record K
// (K = 1, 2, ... in order) goes to record_K.dat in FID.dat's layout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.hpp"

namespace driver {

struct sequence_step {
  enum class kind { pulse, evolve, record };
  kind what = kind::evolve;
  double angle = 0, phase = 0;  // pulse: degrees
  std::int32_t steps = 0;       // evolve: Runge-Kutta steps; record: steps between two samples
  std::int32_t samples = 0;     // record: number of samples (the first one `steps` after its start)
  // record: steps after its start at which rho is kept (the refocusing
  // instant of an echo), or -1 for none.
  std::int32_t probe = -1;

  static sequence_step pulse(double angle_degrees, double phase_degrees);
  static sequence_step evolve(std::int32_t steps);
  static sequence_step record(std::int32_t samples, std::int32_t every, std::int32_t probe = -1);
};

struct pulse_sequence {
  // The console announces the sequence as "  <title> calculation started".
  std::string title = "pulse sequence";
  std::vector<sequence_step> steps;
};

// The program's sequence: pulse(90, 0), then fid_points samples every
// steps_per_fid_point steps.
pulse_sequence fid_sequence(const run_lengths& lengths = {});

// The built-in sequences and their steps (tau and the record in steps):
//   fid        pulse(90, 0), record
//   ramsey     pulse(90, 0), evolve(tau), pulse(90, 0), record
//   hahn_echo  pulse(90, 0), evolve(tau), pulse(180, 0), record; the echo
//              forms tau after the record's start (its probe)
//   cpmg       pulse(90, 0), `pulses` times [evolve(tau/2), pulse(180, 90),
//              evolve(tau/2)], record; the refocusing instant is the
//              record's start (its probe)
//   xy4        as cpmg with the refocusing phases 0, 90, 0, 90 repeated
//              (`pulses` a multiple of 4)
// Every rule of a preset (its train, the lengths it takes, its echo) is
// read from its row of preset_table(); the study file's reader takes its
// names and rules from there too.
struct sequence_preset {
  // What follows the opening pulse(90, 0) before the record.
  enum class form {
    free_decay,  // nothing
    one_delay,   // evolve(tau), then the second pulse
    train,       // `pulses` times [evolve(tau/2), a refocusing pi pulse, evolve(tau/2)]
  };
  std::string_view name;
  std::string_view title;  // the console's "  <title> calculation started"
  form shape = form::free_decay;
  double second_angle = 0, second_phase = 0;  // one_delay: the second pulse (degrees)
  // train: the phases of the refocusing pulses (degrees), taken in turn; the
  // number of pulses is a whole number of these cycles.
  std::vector<double> refocusing_phases{};
  // The refocusing instant is kept (the record's probe) and reported: tau
  // into the record after one delay, the record's start after a train.
  bool echo = false;
  // A study file's record without a length of its own lasts 2 tau, the
  // echo in its middle, rather than the run's decay.
  bool record_about_echo = false;

  bool uses_tau() const { return shape != form::free_decay; }
  bool uses_pulses() const { return shape == form::train; }
  // tau is spent in halves around each refocusing pulse: an even number of steps.
  bool halves_tau() const { return shape == form::train; }
  // train: pulses must be a multiple of this (cpmg: 1, any count).
  std::int32_t pulse_cycle() const { return static_cast<std::int32_t>(refocusing_phases.size()); }
};
const std::vector<sequence_preset>& preset_table();
// The row of `name`, or null for a name that is not a preset's.
const sequence_preset* find_preset(std::string_view name);

struct preset_lengths {
  std::int32_t tau = 0;      // steps (cpmg, xy4: an even number)
  std::int32_t pulses = 0;   // cpmg, xy4
  std::int32_t samples = 0;  // of the record
  std::int32_t every = 0;    // steps between two samples of the record
};
// The presets' names in the order of the table.
const std::vector<std::string>& preset_names();
// Throws std::invalid_argument for an unknown name or lengths the preset
// cannot use.
pulse_sequence preset_sequence(const std::string& name, const preset_lengths& lengths);

// Steps from the first pulse to the echo of a preset (hahn_echo: 2 tau;
// cpmg and xy4: pulses x tau), or -1 for one without an echo.
std::int64_t echo_steps(const std::string& name, const preset_lengths& lengths);

// The one rule for which record is transformed (fft_FID.dat, and the
// spectrum's columns of a study's summary): the last record of a train,
// when its number of samples is a power of two of at least 8.
bool is_transform_length(std::int64_t samples);
bool last_record_is_transformed(const pulse_sequence& sequence);

// The largest magnitude of a pulse's angle and phase, in degrees.  A pulse
// acts through its angle modulo 360 (model/pulse.cpp reduces it exactly),
// so a larger angle adds only turns; what it costs is the angle's own
// rounding to a double, half a unit in its last place: 5.8e-11 degrees
// (1e-12 rad) at 1e6 degrees, far below what the integrator resolves, but
// growing with the angle: from 2^53 degrees (9e15) on a double holds whole
// degrees at best, from 2^61 on its neighbours lie more than a turn apart
// and the rotation is no longer the one written.
// An angle of millions of degrees is a slip of the pen, not an experiment.
inline constexpr double largest_pulse_degrees = 1e6;

// What one record saw, at full precision.
struct record_result {
  std::int32_t every = 0;                      // steps between two samples
  double sample_interval = 0;                  // every x ST
  std::int64_t start_step = 0;                 // steps from the first step of the train to the record
  model::liouville_vector rho_start{};         // rho when the record began
  bool has_probe = false;
  model::liouville_vector rho_probe{};         // rho at the probe
  std::vector<model::liouville_vector> rho;    // rho at each sample
};

struct sequence_results {
  // The equilibrium and, from the last record, the decay and its spectrum
  // (fid_signal, sample_interval, d_omega, spectrum; the spectrum is empty
  // where the transform was not written).
  run_results run;
  std::vector<record_result> records;  // in order
};

// Stages that a caller supplies.
struct sequence_strategies {
  // Replaces the relaxation: fills every regular element of the state with
  // the equilibrated hierarchy (and writes what it wants said of it).  The
  // equilibrium report follows.
  std::function<void(const run_model&, evolution::hierarchy_state&)> equilibrium;
  // Called with the equilibrated hierarchy before the train begins.
  std::function<void(const run_model&, const evolution::hierarchy_state&)> after_equilibrium;
  // Called after the last record's transform with the hierarchy as it was
  // when that record began: a spectrum by other means.
  std::function<void(const run_model&, const evolution::hierarchy_state&)> last_record_spectrum;
  // Makes the integrator instead of the named engine (the caller keeps the
  // propagator, for instance to read its counters after the run).
  std::function<evolution::propagator&(const evolution::hierarchy_system&)> stepper;
};

// A run up to the end of its equilibration: the set-up with its report, the
// states, the thread cap, the integrator (the strategies' or the named
// engine) and the equilibrated hierarchy in states.relax_state.  Every run
// that follows an equilibrium with its own stages starts here.
struct equilibrated_run {
  std::unique_ptr<run_model> model;  // empty for a hierarchy set up by the caller (equilibrate_hierarchy)
  run_states states;
  std::unique_ptr<evolution::propagator> named;  // the named engine, where used
  evolution::propagator* stepper = nullptr;
  run_results results;
  std::int32_t step_count = 0;
};
std::unique_ptr<equilibrated_run> equilibrate(std::string_view engine, const model::fixed_parameters& fixed,
                                              const run_lengths& lengths, const sequence_strategies& strategies);

// The equilibration of every run, after its set-up, into r: the states of a
// hierarchy of n_regular regular elements, the thread cap, the integrator
// that make_stepper returns (r.stepper; the caller keeps what it points
// to), then the equilibrium that `equilibrium` writes into the state,
// followed by the equilibrium report, or without it the relaxation of
// `lengths` at time step ST.  equilibrate runs it on the program's
// hierarchy; a run whose hierarchy is set up otherwise (general baths)
// calls it itself, r.model staying empty.
void equilibrate_hierarchy(equilibrated_run& r, std::int32_t n_regular, double ST, const run_lengths& lengths,
                           const std::function<evolution::propagator&()>& make_stepper,
                           const std::function<void(evolution::hierarchy_state&)>& equilibrium);

// The whole run: set-up, states, the thread cap, the equilibration (by
// default the relaxation of `lengths`), then the sequence.  Throws
// std::invalid_argument, before anything is computed or written, for a
// sequence that check_sequence refuses.
// `engine` names the integrator (fastengine/engines.hpp).
sequence_results run_sequence(const pulse_sequence& sequence,
                              std::string_view engine = fastengine::program_engine,
                              const model::fixed_parameters& fixed = {},
                              const run_lengths& lengths = {},
                              const sequence_strategies& strategies = {});

// The train of `sequence` on the equilibrated hierarchy in `equilibrium`
// (which the train leaves as it is; it runs in `train`, a state of the same
// shape) with `stepper`, its records' files, and the last record's
// spectrum, into `out` (its records, and the decay and spectrum of
// out.run): the part of a run that follows the equilibration, for runs
// whose set-up is their own.  `model` gives the pulse and the time step;
// last_record_spectrum, when given, as in sequence_strategies.
void run_train(const pulse_sequence& sequence, const model::model_data& model,
               evolution::hierarchy_state& equilibrium, evolution::hierarchy_state& train,
               std::int32_t& step_count, evolution::propagator& stepper,
               const std::function<void(const evolution::hierarchy_state&)>& last_record_spectrum,
               sequence_results& out);

// Checks a sequence as run_sequence does; throws std::invalid_argument for
// a sequence without a record, a step of no length, or a pulse whose angle
// or phase is not finite or beyond largest_pulse_degrees.
void check_sequence(const pulse_sequence& sequence);

}  // namespace driver
