/*
 * Searches one point's results for the first value out of bounds and words it as the object of an
 * error message, or gives an empty string. Density-matrix entries and signals go through
 * bounded(), which refuses large finite values too, while the spectra are only tested for being
 * finite. The search stops at the first hit, and the equilibrium and the records come before the
 * decay and its spectrum, so a divergence is told by the step where it shows, with its time where
 * one is known.
 */
#include "study/finite_records.hpp"

#include <cmath>

#include "study/study_model.hpp"

namespace study {

namespace {

// No entry of a density matrix exceeds 1 in size; one beyond this, however
// poor the hierarchy's truncation, comes from a step that is unstable, and
// grows on to infinity with a longer run.
constexpr double largest_density_entry = 1e3;

bool finite(const std::complex<double>& z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }
bool bounded(double x) { return std::isfinite(x) && std::abs(x) <= largest_density_entry; }
// Each part is held to the limit by itself, not the modulus: 800 + 800i passes, though its modulus
// is about 1131.
bool bounded(const std::complex<double>& z) { return bounded(z.real()) && bounded(z.imag()); }

bool bounded(const model::liouville_vector& rho) {
  for (const auto& z : rho)
    if (!bounded(z)) return false;
  return true;
}

// How a value is out of bounds.
std::string fault(double x) { return std::isfinite(x) ? " exceeds 1e3 in size" : " is not finite"; }
// Describes the real part if that is at fault, otherwise the imaginary one without testing it, so
// z must already have failed bounded().
std::string fault(const std::complex<double>& z) { return fault(bounded(z.real()) ? z.imag() : z.real()); }
std::string fault(const model::liouville_vector& rho) {
  for (const auto& z : rho)
    if (!bounded(z)) return fault(z);
  return "";
}
std::string from_time(const std::string& fault, double t) { return fault + " from t = " + shortest(t); }

}  // namespace

std::string non_finite_record(const point_results& r) {
  if (!bounded(r.run.rho_equilibrium)) return "the equilibrium (eq.dat)" + fault(r.run.rho_equilibrium);
  // Every record but the last is record_K.dat; the last is FID.dat.
  for (std::size_t k = 0; k + 1 < r.records.size(); ++k) {
    const driver::record_result& record = r.records[k];
    // Sample i lies at (i + 1) intervals, as the start itself is not a sample: with an interval of
    // 0.5, i = 24 is reported as t = 12.5.
    for (std::size_t i = 0; i < record.rho.size(); ++i)
      if (!bounded(record.rho[i]))
        return "record " + std::to_string(k + 1) + " (record_" + std::to_string(k + 1) + ".dat)" +
               from_time(fault(record.rho[i]), static_cast<double>(i + 1) * record.sample_interval);
  }
  if (!r.records.empty()) {
    const driver::record_result& last = r.records.back();
    for (std::size_t i = 0; i < last.rho.size(); ++i)
      if (!bounded(last.rho[i]))
        return "the last record (FID.dat)" + from_time(fault(last.rho[i]), static_cast<double>(i + 1) * last.sample_interval);
  }
  // Two successive values share one time: k = 0 and k = 1 give one interval, k = 2 and k = 3 give
  // two.
  for (std::size_t k = 0; k < r.run.fid_signal.size(); ++k)
    if (!bounded(r.run.fid_signal[k]))
      return "the last record (FID.dat)" + from_time(fault(r.run.fid_signal[k]), static_cast<double>(k / 2 + 1) * r.run.sample_interval);
  // The first entry belongs to d_omega, not to zero.
  for (std::size_t m = 0; m < r.run.spectrum.size(); ++m)
    if (!std::isfinite(r.run.spectrum[m]))
      return "the spectrum (fft_FID.dat) is not finite at omega = " +
             shortest(static_cast<double>(m + 1) * r.run.d_omega);
  for (std::size_t i = 0; i < r.resolvent.size(); ++i)
    if (!finite(r.resolvent[i]))
      return "the resolvent spectrum (spectrum_resolvent.dat) is not finite at omega = " +
             shortest(r.resolvent_omegas[i]);
  for (std::size_t i = 0; i < r.absorption.size(); ++i)
    if (!std::isfinite(r.absorption[i]))
      return "the absorption spectrum (absorption.dat) is not finite at omega = " + shortest(r.absorption_omegas[i]);
  // Unlike the records above, this one begins at t = 0, so k is not shifted. rho.size() is the
  // matrix's dimension, hence its square for the entries.
  for (std::size_t k = 0; k < r.nlevel_record.size(); ++k) {
    const model::square_matrix& rho = r.nlevel_record[k];
    for (std::size_t q = 0; q < static_cast<std::size_t>(rho.size()) * static_cast<std::size_t>(rho.size()); ++q)
      if (!bounded(rho.data()[q]))
        return "the populations (populations.dat)" +
               from_time(fault(rho.data()[q]), static_cast<double>(k) * r.nlevel_interval);
  }
  for (const auto& [signal, file] : {std::pair{&r.two_d.rephasing, "signal_2d_rephasing.dat"},
                                     std::pair{&r.two_d.nonrephasing, "signal_2d_nonrephasing.dat"}})
    for (const auto& z : *signal)
      if (!bounded(z)) return std::string("the two-dimensional signal (") + file + ")" + fault(z);
  return "";
}

}  // namespace study
