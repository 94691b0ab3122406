/*
 * Reduces a finished run to the scalar quantities of a study and words the warnings about it. One
 * path goes through observe, which reads the equilibrium, builds the frequency and time axes and
 * hands them to the line width and decay time helpers. The other starts with element0_records,
 * which flattens a run into one labelled list of rho; that list is what unphysical_warnings scans
 * and what largest_difference compares pairwise, giving the number convergence_warnings judges.
 * Functions keep no state between calls, and NaN stands for a quantity that does not exist.
 */
#include "study/observables.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace study {

namespace {
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// x where the straight line through (x0, y0) and (x1, y1) reaches level.
double crossing(double x0, double y0, double x1, double y1, double level) {
  // A flat pair has no slope to divide by; it arises when the peak itself is zero, since its
  // neighbour then already meets the half level.
  if (y0 == y1) return x0;
  return x0 + (x1 - x0) * (y0 - level) / (y0 - y1);
}
}  // namespace

double full_width_at_half_maximum(const std::vector<double>& x, const std::vector<double>& y,
                                  std::size_t peak) {
  // Also covers empty y, where no index is valid.
  if (peak >= y.size()) return none;
  const double half = y[peak] / 2.0;
  double left = none, right = none;
  // Walks outward from the peak and stops at the first sample at or below half, so another line
  // further out does not widen the result. With 4 at x = 3 and 1 at x = 4, half is 2 and the
  // crossing is 3 + 1 * (4 - 2) / (4 - 1) = 3.67.
  for (std::size_t i = peak; i > 0; --i) {
    if (y[i - 1] <= half) {
      left = crossing(x[i], y[i], x[i - 1], y[i - 1], half);
      break;
    }
  }
  for (std::size_t i = peak; i + 1 < y.size(); ++i) {
    if (y[i + 1] <= half) {
      right = crossing(x[i], y[i], x[i + 1], y[i + 1], half);
      break;
    }
  }
  return right - left;  // NaN when either side is missing
}

double one_over_e_time(const std::vector<double>& t, const std::vector<double>& a) {
  // Written as a negation so that a NaN first sample is turned away together with zero.
  if (a.empty() || !(a[0] > 0)) return none;
  const double level = a[0] / std::exp(1.0);
  for (std::size_t i = 1; i < a.size(); ++i)
    if (a[i] <= level) return crossing(t[i - 1], a[i - 1], t[i], a[i], level);
  return none;
}

// Leaves equilibrium_distance, the echo fields, rho11_after and convergence_difference at their
// NaN defaults. rho is stored row by row, so indices 0, 1 and 3 are rho11, rho12 and rho22.
observables observe(const driver::run_results& r) {
  observables o;
  o.elements = r.elements;
  o.rho11 = r.rho_equilibrium[0].real();
  o.rho22 = r.rho_equilibrium[3].real();
  o.re_rho12 = r.rho_equilibrium[1].real();
  o.im_rho12 = r.rho_equilibrium[1].imag();
  o.rho11_drift = r.rho_equilibrium[0].real() - r.rho_last_sample[0].real();

  // The spectrum as fft_FID.dat holds it: magnitude at m d_omega, m = 1, 2, ...
  std::vector<double> omega(r.spectrum.size());
  for (std::size_t i = 0; i < omega.size(); ++i) omega[i] = static_cast<double>(i + 1) * r.d_omega;
  // The largest magnitude; none for a record without a transform.  (A point
  // whose spectrum is not finite has failed: study/finite_records.hpp.)
  std::size_t peak = r.spectrum.size();
  // peak equal to the size means "none yet", which lets the first sample in; the strict comparison
  // then keeps the lowest frequency among equal maxima.
  for (std::size_t i = 0; i < r.spectrum.size(); ++i)
    if (peak == r.spectrum.size() || r.spectrum[i] > r.spectrum[peak]) peak = i;
  if (peak == r.spectrum.size()) {
    o.peak_omega = o.peak_magnitude = o.fwhm = none;
  } else {
    o.peak_omega = omega[peak];
    o.peak_magnitude = r.spectrum[peak];
    o.fwhm = full_width_at_half_maximum(omega, r.spectrum, peak);
  }

  // |rho12| of the decay at the sample times k * interval, k = 1, 2, ...
  const std::size_t samples = r.fid_signal.size() / 2;
  // fid_signal interleaves real and imaginary parts, two doubles a sample. The first sample lies
  // one interval after zero, and its magnitude is the reference for 1/e.
  std::vector<double> t(samples), a(samples);
  for (std::size_t k = 0; k < samples; ++k) {
    t[k] = static_cast<double>(k + 1) * r.sample_interval;
    a[k] = std::hypot(r.fid_signal[2 * k], r.fid_signal[2 * k + 1]);
  }
  o.decay_time = one_over_e_time(t, a);
  return o;
}

std::vector<std::pair<std::string, double>> named(const observables& o) {
  return {{"elements", o.elements},       {"rho11", o.rho11},
          {"rho22", o.rho22},             {"re_rho12", o.re_rho12},
          {"im_rho12", o.im_rho12},       {"rho11_drift", o.rho11_drift},
          {"peak_omega", o.peak_omega},   {"peak_magnitude", o.peak_magnitude},
          {"fwhm", o.fwhm},               {"decay_time", o.decay_time},
          {"equilibrium_distance", o.equilibrium_distance},
          {"echo_time", o.echo_time},     {"echo_magnitude", o.echo_magnitude},
          {"rho11_after", o.rho11_after}, {"convergence_difference", o.convergence_difference}};
}

// Numbers in the labels count from 1: three records are named record_1.dat, record_2.dat and
// FID.dat.
std::vector<rho_record> element0_records(const driver::run_results& run,
                                         const std::vector<driver::record_result>& records) {
  std::vector<rho_record> out;
  for (std::size_t k = 0; k < run.relaxation_rho.size(); ++k)
    out.push_back({"relaxation record " + std::to_string(k + 1), run.relaxation_rho[k]});
  out.push_back({"the equilibrium", run.rho_equilibrium});
  for (std::size_t r = 0; r < records.size(); ++r) {
    const driver::record_result& rec = records[r];
    const std::string name = r + 1 == records.size() ? "FID.dat" : "record_" + std::to_string(r + 1) + ".dat";
    out.push_back({"the start of " + name, rec.rho_start});
    for (std::size_t k = 0; k < rec.rho.size(); ++k) out.push_back({name + " sample " + std::to_string(k + 1), rec.rho[k]});
    if (rec.has_probe) out.push_back({"the probe of " + name, rec.rho_probe});
  }
  return out;
}

// Closed form for a 2x2 Hermitian matrix: mean of the diagonal plus or minus the radius.
// Populations 0.9 and 0.1 with a coherence of 0.4 give 0.5 - 0.566 = -0.066, so rho can be
// unphysical with both populations positive.
std::pair<double, double> rho_eigenvalues(const model::liouville_vector& rho) {
  const double a = rho[0].real(), d = rho[3].real();
  const std::complex<double> b = (rho[1] + std::conj(rho[2])) / 2.0;
  const double mean = (a + d) / 2.0;
  const double radius = std::hypot((a - d) / 2.0, std::abs(b));
  return {mean - radius, mean + radius};
}

namespace {

std::string short_number(double v) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 4);
  // to_chars writes no terminating zero, so the string is built from the end pointer.
  return std::string(buffer, r.ptr);
}

}  // namespace

std::vector<std::string> unphysical_warnings(const std::vector<rho_record>& records, const std::string& advice) {
  double lowest_population = 0.0, lowest_eigenvalue = 0.0;
  // These point into records, which must stay unchanged until the text is built.
  const rho_record* population_at = nullptr;
  const rho_record* eigenvalue_at = nullptr;
  int population_level = 1;
  for (const rho_record& r : records) {
    for (const int level : {1, 2}) {
      const double p = r.rho[level == 1 ? 0 : 3].real();
      if (p < unphysical_threshold && p < lowest_population) {
        lowest_population = p;
        population_at = &r;
        population_level = level;
      }
    }
    const double e = rho_eigenvalues(r.rho).first;
    if (e < unphysical_threshold && e < lowest_eigenvalue) {
      lowest_eigenvalue = e;
      eigenvalue_at = &r;
    }
  }
  if (!population_at && !eigenvalue_at) return {};
  // A negative population is itself a negative eigenvalue: the eigenvalue
  // is named where it goes lower still.
  std::string t = "unphysical rho:";
  if (population_at)
    t += " population rho" + std::to_string(11 * population_level) + " = " + short_number(lowest_population) +
         " at " + population_at->where;
  // The margin of 1e-6 keeps rounding from naming the same defect twice: beside a population of
  // -0.01, an eigenvalue is named only below -0.010001.
  if (eigenvalue_at && (!population_at || lowest_eigenvalue < lowest_population + unphysical_threshold))
    t += std::string(population_at ? "," : "") + " eigenvalue " + short_number(lowest_eigenvalue) + " at " +
         eigenvalue_at->where;
  return {t + "; " + advice};
}

std::vector<std::string> convergence_warnings(double difference, std::int32_t deeper_nmax) {
  // NaN fails this comparison and so gets the warning; a difference exactly at the threshold does
  // not.
  if (difference <= convergence_threshold) return {};
  return {"not converged: element 0 changes by up to " + short_number(difference) + " one level deeper (nmax = " +
          std::to_string(deeper_nmax) + "), above " + short_number(convergence_threshold) +
          "; a deeper hierarchy (docs/physics.md)"};
}

double largest_difference(const std::vector<rho_record>& a, const std::vector<rho_record>& b) {
  // Records are paired by position and their labels are not compared, so both lists need the same
  // order.
  if (a.size() != b.size()) return std::numeric_limits<double>::quiet_NaN();
  double largest = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k)
    for (std::size_t c = 0; c < a[k].rho.size(); ++c) {
      const double d = std::abs(a[k].rho[c] - b[k].rho[c]);
      if (!(d <= largest)) largest = d;  // a NaN stays
    }
  return largest;
}

}  // namespace study
