#include "study/observables.hpp"

#include <cmath>
#include <limits>

namespace study {

namespace {
constexpr double none = std::numeric_limits<double>::quiet_NaN();

// x where the straight line through (x0, y0) and (x1, y1) reaches level.
double crossing(double x0, double y0, double x1, double y1, double level) {
  if (y0 == y1) return x0;
  return x0 + (x1 - x0) * (y0 - level) / (y0 - y1);
}
}  // namespace

double full_width_at_half_maximum(const std::vector<double>& x, const std::vector<double>& y,
                                  std::size_t peak) {
  if (peak >= y.size()) return none;
  const double half = y[peak] / 2.0;
  double left = none, right = none;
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
  if (a.empty() || !(a[0] > 0)) return none;
  const double level = a[0] / std::exp(1.0);
  for (std::size_t i = 1; i < a.size(); ++i)
    if (a[i] <= level) return crossing(t[i - 1], a[i - 1], t[i], a[i], level);
  return none;
}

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
          {"rho11_after", o.rho11_after}};
}

}  // namespace study
