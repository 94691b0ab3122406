// The run: set-up, the relaxation to equilibrium, the pi/2 pulse with its
// free-induction decay and the decay's spectrum.
#pragma once

#include <cstdint>

#include "evolution/propagator.hpp"
#include "evolution/state.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"

namespace driver {

// Which integrator advances the hierarchy.  The program always runs the
// fast one; the reference exists so that tests can run it the same way.
enum class engine { fast, reference };

// The whole run, in the program's order of stages.
void run(engine which = engine::fast);

// The two hierarchy states of a run: relax_state holds the initial state
// (the bare-spin thermal populations in rho, every other slot zero) and
// fid_state is zero.  A failed allocation stops the run with "FAILED".
struct run_states {
  evolution::hierarchy_state relax_state;
  evolution::hierarchy_state fid_state;
};
run_states allocate_states(std::int32_t n_regular);

// Relaxation from the state in relax_state: 15 samples every 10000 steps on
// the console, rho11_0.dat and rho12_0.dat, then the equilibrium report on the
// console and in eq.dat.
void relaxation_run(const hierarchy::hierarchy_table& table, evolution::hierarchy_state& relax_state,
                    std::int32_t& step_count, evolution::propagator& stepper, double ST);

// fid_state := U rho U^dagger for every regular element of relax_state.
void apply_pulse(const model::liouville_operators& ops, const evolution::hierarchy_state& relax_state,
                 evolution::hierarchy_state& fid_state);

// The pulse, 512 samples of rho12 every 100 steps (console, FID.dat) and the
// magnitude spectrum (fft_FID.dat).
void fid_run(const model::model_data& model, const evolution::hierarchy_state& relax_state,
             evolution::hierarchy_state& fid_state, std::int32_t& step_count,
             evolution::propagator& stepper);

}  // namespace driver
