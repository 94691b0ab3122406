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
struct preset_lengths {
  std::int32_t tau = 0;      // steps (cpmg, xy4: an even number)
  std::int32_t pulses = 0;   // cpmg, xy4
  std::int32_t samples = 0;  // of the record
  std::int32_t every = 0;    // steps between two samples of the record
};
const std::vector<std::string>& preset_names();
bool preset_uses_tau(const std::string& name);
bool preset_uses_pulses(const std::string& name);
// Throws std::invalid_argument for an unknown name or lengths the preset
// cannot use.
pulse_sequence preset_sequence(const std::string& name, const preset_lengths& lengths);

// Steps from the first pulse to the echo of a preset (hahn_echo: 2 tau;
// cpmg and xy4: pulses x tau), or -1 for one without an echo.
std::int64_t echo_steps(const std::string& name, const preset_lengths& lengths);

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
  std::unique_ptr<run_model> model;
  run_states states;
  std::unique_ptr<evolution::propagator> named;  // the named engine, where used
  evolution::propagator* stepper = nullptr;
  run_results results;
  std::int32_t step_count = 0;
};
std::unique_ptr<equilibrated_run> equilibrate(std::string_view engine, const model::fixed_parameters& fixed,
                                              const run_lengths& lengths, const sequence_strategies& strategies);

// The whole run: set-up, states, the thread cap, the equilibration (by
// default the relaxation of `lengths`), then the sequence.  Throws
// std::invalid_argument, before anything is computed or written, for a
// sequence without a record or with a step of no length.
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

// Checks a sequence as run_sequence does; throws std::invalid_argument.
void check_sequence(const pulse_sequence& sequence);

}  // namespace driver
