// Two-dimensional spectra of three pulses:
//   pulse(90, phi1), evolve t1, pulse(90, phi2), evolve t2, pulse(90, phi3), record t3,
// with t1 and t3 on grids of samples `every` steps apart (the first sample
// of each at 0) and a fixed waiting time t2.
//
// The phase cycle.  Every pulse of phase phi splits into the parts that change
// the coherence order by dp (model/pathway.hpp): U X U^dagger =
// sum_dp e^(-i dp phi) P_dp(X).  The recorded rho12 is order +1, and the
// equilibrium is order 0.  The signal of the pathway (dp1, dp2, dp3) is
//   S(dp) = 1/64 sum over phi1, phi2, phi3 in {0, 90, 180, 270} of
//           e^(+i (dp1 phi1 + dp2 phi2 + dp3 phi3)) s(phi1, phi2, phi3),
// the receiver following the phase -(dp1 phi1 + dp2 phi2 + dp3 phi3); the
// 64 steps separate the changes -1, 0, +1 of each pulse (+2 and -2 are
// alike on four phases, and no selected pathway takes them).
//   rephasing (echo):   dp = (-1, +1, +1): order -1 in t1, 0 in t2, +1 in t3
//   non-rephasing:      dp = (+1, -1, +1): order +1 in t1, 0 in t2, +1 in t3
// By linearity S(dp) equals the signal with P_dp1, P_dp2 and P_dp3 applied to
// every element at the three pulses: one propagation per pathway (the route
// `pathways`), where the literal cycle (`literal`) propagates 64 phase
// triples.
//
// Cost: one t1 evolution whose state at each t1 sample branches into its own
// t2 and t3 evolution, so that a signal costs one t1 evolution and t1_points
// evolutions of t2 + t3, never a restart from the equilibrium.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.hpp"
#include "driver/sequence.hpp"
#include "evolution/propagator.hpp"
#include "evolution/state.hpp"

namespace driver {

// The change of coherence order at each of the three pulses.
using pathway = std::array<int, 3>;
inline constexpr pathway rephasing_pathway{-1, +1, +1};
inline constexpr pathway nonrephasing_pathway{+1, -1, +1};

enum class phase_cycle { pathways, literal };
// "pathways" and "literal".
const std::vector<std::string>& phase_cycle_names();
// Throws std::invalid_argument for an unknown name.
phase_cycle phase_cycle_named(const std::string& name);

struct two_d_grid {
  std::int32_t t1_points = 0;  // samples of t1 (a power of two of at least 2)
  std::int32_t t3_points = 0;  // samples of t3 (a power of two of at least 2)
  std::int32_t every = 0;      // steps between two samples, on either axis
  std::int32_t t2 = 0;         // steps of the waiting time
  std::int32_t pad = 0;        // transform length of each axis; 0: its number of samples
  phase_cycle cycle = phase_cycle::pathways;

  std::int32_t length1() const { return pad > t1_points ? pad : t1_points; }
  std::int32_t length3() const { return pad > t3_points ? pad : t3_points; }
};

// Bytes that the signals, the spectra and their files take for this grid.
std::uint64_t two_d_bytes(const two_d_grid& grid);
// Bytes this process may still use: the physical memory, or less under an
// address-space limit.
std::uint64_t available_bytes();

// Throws std::invalid_argument, naming what is wrong: sample counts below 2
// or not a power of two, `every` below one step, a negative t2, a pad not a
// power of two or below the samples, a grid of more than `available` bytes.
void check_grid(const two_d_grid& grid, std::uint64_t available);

// rho12 at t1 = k every, t3 = l every (k, l from 0), at index k t3_points + l.
using two_d_signal = std::vector<std::complex<double>>;

// The signal of one pathway, by its parts P_dp at the pulses, from the
// equilibrated hierarchy.
two_d_signal pathway_signal(const model::liouville_operators& ops, evolution::propagator& stepper,
                            const evolution::hierarchy_state& equilibrium, const pathway& dp,
                            const two_d_grid& grid, std::int32_t& step_count);

// The rephasing and the non-rephasing signal of the literal 64-step cycle.
struct two_d_signals {
  two_d_signal rephasing, nonrephasing;
};
two_d_signals phase_cycled_signals(const model::liouville_operators& ops, evolution::propagator& stepper,
                                   const evolution::hierarchy_state& equilibrium, const two_d_grid& grid,
                                   std::int32_t& step_count);

// A spectrum on the grid omega1 = (i1 - length1/2) d_omega1,
// omega3 = (i3 - length3/2) d_omega3, i1 and i3 from 0, at index
// i1 length3 + i3; d_omega = 2 pi / (length x every x ST).
struct two_d_spectrum {
  std::int32_t length1 = 0, length3 = 0;
  double d_omega1 = 0, d_omega3 = 0;
  std::vector<std::complex<double>> values;
  double omega1(std::int32_t i1) const { return (i1 - length1 / 2) * d_omega1; }
  double omega3(std::int32_t i3) const { return (i3 - length3 / 2) * d_omega3; }
  const std::complex<double>& at(std::int32_t i1, std::int32_t i3) const {
    return values[static_cast<std::size_t>(i1) * static_cast<std::size_t>(length3) +
                  static_cast<std::size_t>(i3)];
  }
};

// The two-dimensional transform: the signal zero-filled to the grid's
// lengths, its t1 = 0 row and t3 = 0 column halved (the trapezoidal start
// of a one-sided integral), then summed with e^(+i omega3 t3) along t3 and
// with e^(+i omega1 t1) along t1, or with e^(-i omega1 t1) where
// `flip_omega1` (the rephasing signal, whose t1 coherence turns the other
// way: its peak then lies at +omega0 too), and multiplied by -i, the
// receiver's fixed reference phase, which puts the absorptive line of the
// equilibrated spin into the positive real part.  The program's radix-2
// transform.
two_d_spectrum transform_2d(const two_d_signal& signal, const two_d_grid& grid, double ST,
                            bool flip_omega1);

struct two_d_results {
  run_results run;  // the equilibrium (rho_equilibrium, elements)
  two_d_signals signals;
  two_d_spectrum rephasing, nonrephasing;
  two_d_spectrum absorptive;  // rephasing (omega1 flipped) + non-rephasing
};

// The whole run: set-up, states, the thread cap, the equilibration (the
// relaxation of `lengths`, or strategies.equilibrium; strategies.stepper in
// place of the named engine where given), then both signals by
// the grid's phase cycle and their spectra.  Throws std::invalid_argument
// (check_grid) before anything is computed or written.
two_d_results run_two_d(const two_d_grid& grid, std::string_view engine = fastengine::program_engine,
                        const model::fixed_parameters& fixed = {}, const run_lengths& lengths = {},
                        const sequence_strategies& strategies = {});

}  // namespace driver
