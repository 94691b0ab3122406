// The run: set-up, the relaxation to equilibrium, the pi/2 pulse with its
// free-induction decay and the decay's spectrum.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "evolution/Liouville.hpp"
#include "evolution/propagator.hpp"
#include "evolution/state.hpp"
#include "fastengine/engines.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"

namespace driver {

// How long the two experiments run.  The defaults are the program's.
struct run_lengths {
  std::int32_t relaxation_samples = 15;
  std::int32_t steps_per_relaxation_sample = 10000;
  std::int32_t fid_points = 512;  // decay samples and transform length (a power of two)
  std::int32_t steps_per_fid_point = 100;
};

// What a run computed, at full precision, beside what its files show.
struct run_results {
  std::int32_t elements = 0;                     // propagated hierarchy elements
  model::liouville_vector rho_last_sample{};     // rho at the last relaxation record
  model::liouville_vector rho_equilibrium{};     // rho at the end of the relaxation
  std::vector<model::liouville_vector> relaxation_rho;  // rho at each relaxation record, in order
  double sample_interval = 0;                    // time between two decay samples
  std::vector<double> fid_signal;                // rho12 of each decay sample: re, im
  double d_omega = 0;                            // angular-frequency step of the spectrum
  std::vector<double> spectrum;                  // magnitudes at m d_omega, m = 1, 2, ...
};

// The set-up of a run: the model derived from its fixed parameters, with the
// parameter report, and the hierarchy.  Both stay at their addresses (the
// propagators keep references to them).
struct run_model {
  model::model_data model;
  hierarchy::hierarchy_table table;
  evolution::hierarchy_system system() const { return {model.params, model.ops, table}; }
};
// Sets the floating-point mode and the output layer's locking mode, then
// counts the hierarchy, sets up the model (writing its report) and builds
// the hierarchy.  Throws std::length_error, before the report, when the
// hierarchy's element numbers do not fit 32 bits.
std::unique_ptr<run_model> set_up(const model::fixed_parameters& fixed);

// The whole run, in the program's order of stages, with the engine of that
// name (fastengine/engines.hpp; the program runs "rk4", tests also the
// reference "rk4_ref"), for the given fixed parameters and run lengths (by
// default the program's): the sequence fid of driver/sequence.hpp.
run_results run(std::string_view engine = fastengine::program_engine,
                const model::fixed_parameters& fixed = {}, const run_lengths& lengths = {});

// The two hierarchy states of a run: relax_state holds the initial state
// (the bare-spin thermal populations in rho, every other slot zero) and
// fid_state is zero.  A failed allocation stops the run with "FAILED".
struct run_states {
  evolution::hierarchy_state relax_state;
  evolution::hierarchy_state fid_state;
};
run_states allocate_states(std::int32_t n_regular);

// Relaxation from the state in relax_state: a sample every
// steps_per_relaxation_sample steps (15 every 10000 in the program) on the
// console, rho11_0.dat and rho12_0.dat, then the equilibrium report.
void relaxation_run(evolution::hierarchy_state& relax_state, std::int32_t& step_count,
                    evolution::propagator& stepper, double ST, const run_lengths& lengths = {},
                    run_results* results = nullptr);

// The equilibrium report of every regular element of `state` on the console
// and in eq.dat.
void equilibrium_report(const evolution::hierarchy_state& state);

// fid_state := U rho U^dagger for every regular element of relax_state, U the
// program's pi/2 pulse (driver/pulse.hpp has any pulse).
void apply_pulse(const model::liouville_operators& ops, const evolution::hierarchy_state& relax_state,
                 evolution::hierarchy_state& fid_state);

}  // namespace driver
