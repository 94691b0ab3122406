// What a study records of each point: the equilibrium of the relaxation,
// its convergence, the line of the decay's spectrum and the decay time.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "driver/run.hpp"
#include "driver/sequence.hpp"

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
  // With convergence_check: the largest difference of a component of rho
  // between the point's records of element 0 and those of the same point
  // one level deeper (NaN otherwise).
  double convergence_difference = std::numeric_limits<double>::quiet_NaN();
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

// The summary's column of a study with convergence_check, before wall_seconds.
inline const std::string convergence_observable_name = "convergence_difference";

// ---- whether the results are physical -----------------------------------

// One record of element 0 (rho itself) that a point wrote, and where.
struct rho_record {
  std::string where;  // "the equilibrium", "FID.dat sample 12", ...
  model::liouville_vector rho;
};

// Every record of element 0 of a run, in the order it was made: the
// relaxation's records, the equilibrium, then for each record of the
// sequence its start, its samples and its probe.  The last record is
// FID.dat, an earlier record K record_K.dat.
std::vector<rho_record> element0_records(const driver::run_results& run,
                                         const std::vector<driver::record_result>& records);

// A population or an eigenvalue of rho below this is no rounding error.
inline constexpr double unphysical_threshold = -1e-6;

// The eigenvalues of the Hermitian part of rho, the lower first.
std::pair<double, double> rho_eigenvalues(const model::liouville_vector& rho);

// The warning of records that no density matrix has (none for a physical
// run): the lowest population below unphysical_threshold and, where rho has
// an eigenvalue lower still, that eigenvalue, each with where it was, then
// `advice`.  NaN and infinities are not judged here (a run that is not
// finite fails).
std::vector<std::string> unphysical_warnings(const std::vector<rho_record>& records, const std::string& advice);

// The largest absolute difference of a component of rho between two runs'
// records of element 0, record by record (the same sequence on two
// hierarchies); NaN where the two do not have the same records.
double largest_difference(const std::vector<rho_record>& a, const std::vector<rho_record>& b);

// A convergence difference above this gets a warning.
inline constexpr double convergence_threshold = 1e-3;

// The warning of a convergence difference above convergence_threshold (or
// NaN) found one level deeper, at nmax = deeper_nmax; none otherwise.
std::vector<std::string> convergence_warnings(double difference, std::int32_t deeper_nmax);

// The observables as named key-value pairs, in the summary's column order.
std::vector<std::pair<std::string, double>> named(const observables& o);

}  // namespace study
