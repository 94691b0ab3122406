// The computation of one point, in the point's own process and folder: the
// program's run, or with the direct solves the study asks for (see
// solve_options): the equilibrium by a steady-state solve instead of the
// relaxation, and the spectrum of the decay by the resolvent as well.  A
// relaxation point also gets the distance of its end from the direct
// equilibrium.
#pragma once

#include <complex>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "driver/run.hpp"
#include "driver/sequence.hpp"
#include "driver/two_d.hpp"
#include "evolution/adaptive_stepping.hpp"
#include "model/square_matrix.hpp"
#include "study/observables.hpp"
#include "study/study_file.hpp"

namespace study {

struct point_results {
  driver::run_results run;
  std::vector<driver::record_result> records;  // of the point's sequence, in order
  double equilibrium_distance = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> resolvent_omegas;
  std::vector<std::complex<double>> resolvent;  // F(omega) at resolvent_omegas
  driver::two_d_signals two_d;  // of a two_d point
  // The steps of the error-controlled integrator, when the point used it.
  std::optional<evolution::adaptive_counters> steps;
  // With convergence_check: the largest difference of element 0's records
  // from the same point one level deeper.
  double convergence_difference = std::numeric_limits<double>::quiet_NaN();
  // A point of [system]: element 0 at t = 0 and at every sample of the
  // record, nlevel_interval apart (study/nlevel_point.hpp).
  std::vector<model::square_matrix> nlevel_record;
  double nlevel_interval = 0;
  // With spectrum = "resolvent" on a system with a dipole: I(omega) at
  // absorption_omegas (in the study's units, as spectrum_omega gives them).
  std::vector<double> absorption_omegas;
  std::vector<double> absorption;
};

// The integrator of a point for its equations: the program's engine, or
// with integrator = "adaptive" the error-controlled one.
std::unique_ptr<evolution::propagator> point_stepper(
    const point& p, const evolution::hierarchy_system& system);
std::unique_ptr<evolution::propagator> point_stepper(
    const point& p, const evolution::hierarchy_equations& equations,
    std::unique_ptr<evolution::propagator> fixed_step);
// The steps taken and rejected by a point's integrator, if it counts them.
std::optional<evolution::adaptive_counters> integrator_steps(const evolution::propagator& stepper);

// Runs point p in the current folder, its pulse sequence on the driver's run
// path: the program's files (without
// rho11_0.dat and rho12_0.dat for a steady-state point, which gets
// equilibrium_note.txt instead), earlier records' record_K.dat and, for a
// sequence of its own, populations.dat, and spectrum_resolvent.dat when
// asked.
// A relaxation point makes the steady-state solve for its
// equilibrium_distance unless `distance_solve` is false (it does not fit:
// memory_estimate.hpp); the distance then stays empty.
// With convergence_check the point is then run again with nmax + 1 in the
// subfolder deeper/ (its console follows the point's own), and
// convergence_difference compares the two runs' records of element 0.
// Throws std::exception when a solve fails or a file cannot be written.
point_results compute_point(const point& p, bool distance_solve = true);

// The warnings of a computed point (empty when it has none): records of
// element 0 that no density matrix has, with the advice for the point's
// bath, and a convergence difference above convergence_threshold.
std::vector<std::string> point_warnings(const point& p, const point_results& r);

// The text of equilibrium_note.txt of a steady-state point.
extern const char* const steady_state_note;

// The point's observables: the line from the resolvent spectrum when the
// point has one, no drift for a steady-state point.
observables observe(const point& p, const point_results& r);

// populations.dat: a comment line, then t, rho11, rho22 at each sample of
// the record (shortest round-trip numbers; LF).
std::string populations_file(const driver::record_result& r);

// The files of a two_d point (shortest round-trip numbers; LF), each a
// comment line, then one line per grid point with a blank line between two
// blocks of the first axis, so that plotting tools read them as a grid:
// signal_2d_{rephasing,nonrephasing}.dat hold t1, t3, Re rho12, Im rho12,
// spectrum_2d_{rephasing,nonrephasing,absorptive}.dat omega1, omega3, Re S, Im S.
std::string two_d_signal_file(const driver::two_d_signal& signal, const driver::two_d_grid& grid, double every,
                              const std::string& which);
std::string two_d_spectrum_file(const driver::two_d_spectrum& spectrum, const std::string& which);

// spectrum_resolvent.dat: a comment line, then omega, Re F, Im F, |F| per
// line, each the shortest text that reads back to the same double; LF.
std::string resolvent_file(const point_results& r);

}  // namespace study
