// What a study records of each point: the equilibrium of the relaxation,
// its convergence, the line of the decay's spectrum and the decay time.
#pragma once

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "driver/run.hpp"

namespace study {

// NaN where a quantity does not exist (a line whose half maximum is not
// reached inside the spectrum, a decay that never falls to 1/e).
struct observables {
  double elements = 0;
  double rho11 = 0, rho22 = 0, re_rho12 = 0, im_rho12 = 0;
  double rho11_drift = 0;
  double peak_omega = 0, peak_magnitude = 0;
  double fwhm = 0;
  double decay_time = 0;
  // Largest change of a component of rho between the relaxation's end and
  // the direct equilibrium (a relaxation point; NaN otherwise).
  double equilibrium_distance = std::numeric_limits<double>::quiet_NaN();
  // A point's own pulse sequence (NaN for the program's): the time from the
  // first pulse to the refocusing instant and |rho12| there (an echo or a
  // decoupling train), and rho11 when the last record began (Ramsey fringes).
  double echo_time = std::numeric_limits<double>::quiet_NaN();
  double echo_magnitude = std::numeric_limits<double>::quiet_NaN();
  double rho11_after = std::numeric_limits<double>::quiet_NaN();
};

observables observe(const driver::run_results& r);

// Full width at half maximum of the peak at index `peak` of the samples y
// taken at x (linear interpolation between samples on both sides); NaN
// where the half maximum is not reached on one side.
double full_width_at_half_maximum(const std::vector<double>& x, const std::vector<double>& y,
                                  std::size_t peak);

// The first time at which the magnitudes a (taken at t) fall to a[0]/e,
// interpolated linearly between the samples; NaN if they never do.
double one_over_e_time(const std::vector<double>& t, const std::vector<double>& a);

// The columns of a study with a pulse sequence of its own, after
// equilibrium_distance.
inline const std::vector<std::string> sequence_observable_names = {"echo_time", "echo_magnitude",
                                                                   "rho11_after"};

// The observables as named key-value pairs, in the summary's column order.
std::vector<std::pair<std::string, double>> named(const observables& o);

}  // namespace study
