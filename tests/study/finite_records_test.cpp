// The one rule by which a point's records count as finite: each place a
// point records a value, spoilt in turn, is named with its file.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "study/finite_records.hpp"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The results of a point with two records, a decay, its spectrum, a
// resolvent spectrum and two-dimensional signals, every value finite and of
// a density matrix's size.
study::point_results healthy() {
  study::point_results r;
  r.run.rho_equilibrium = {0.3, {0.01, -0.02}, {0.01, 0.02}, 0.7};
  r.run.sample_interval = 0.5;
  r.run.fid_signal = {0.4, 0.1, 0.3, 0.05, 0.2, 0.0};
  r.run.d_omega = 0.25;
  r.run.spectrum = {1.0, 40.0, 2.0};
  for (int k = 0; k < 2; ++k) {
    driver::record_result record;
    record.sample_interval = 2.0;
    record.rho.assign(3, r.run.rho_equilibrium);
    r.records.push_back(record);
  }
  r.resolvent_omegas = {0.5, 1.0};
  r.resolvent = {{2000.0, 1.0}, {3.0, -4.0}};  // a spectrum may exceed 1e3
  r.two_d.rephasing.assign(4, {0.1, 0.2});
  r.two_d.nonrephasing.assign(4, {0.1, -0.2});
  // A record of element 0 of three levels (a point of [system]).
  model::square_matrix rho(3);
  rho(0, 0) = 0.5;
  rho(1, 1) = 0.3;
  rho(2, 2) = 0.2;
  rho(0, 1) = {0.1, 0.05};
  rho(1, 0) = {0.1, -0.05};
  r.nlevel_record.assign(4, rho);
  r.nlevel_interval = 2.5;
  return r;
}

struct spoilt {
  const char* what;
  std::function<void(study::point_results&)> spoil;
  const char* named;  // what the rule must say
};

TEST(FiniteRecords, HealthyResultsAreFinite) { EXPECT_EQ(study::non_finite_record(healthy()), ""); }

TEST(FiniteRecords, EachRecordSpoiltIsNamed) {
  const spoilt cases[] = {
      {"equilibrium NaN", [](auto& r) { r.run.rho_equilibrium[0] = nan; }, "the equilibrium (eq.dat) is not finite"},
      {"equilibrium huge", [](auto& r) { r.run.rho_equilibrium[1] = {0.0, -5e3}; },
       "the equilibrium (eq.dat) exceeds 1e3 in size"},
      {"first record", [](auto& r) { r.records[0].rho[1][3] = inf; },
       "record 1 (record_1.dat) is not finite from t = 4"},
      {"last record", [](auto& r) { r.records[1].rho[2][1] = {nan, 0.0}; },
       "the last record (FID.dat) is not finite from t = 6"},
      {"decay, imaginary part", [](auto& r) { r.run.fid_signal[3] = -inf; },
       "the last record (FID.dat) is not finite from t = 1"},
      {"decay huge", [](auto& r) { r.run.fid_signal[4] = 1e4; },
       "the last record (FID.dat) exceeds 1e3 in size from t = 1.5"},
      {"spectrum", [](auto& r) { r.run.spectrum[2] = nan; },
       "the spectrum (fft_FID.dat) is not finite at omega = 0.75"},
      {"resolvent", [](auto& r) { r.resolvent[1] = {3.0, nan}; },
       "the resolvent spectrum (spectrum_resolvent.dat) is not finite at omega = 1"},
      {"rephasing signal", [](auto& r) { r.two_d.rephasing[3] = {inf, 0.0}; },
       "the two-dimensional signal (signal_2d_rephasing.dat) is not finite"},
      {"non-rephasing signal", [](auto& r) { r.two_d.nonrephasing[0] = {0.0, 2e3}; },
       "the two-dimensional signal (signal_2d_nonrephasing.dat) exceeds 1e3 in size"},
      {"N-level population", [](auto& r) { r.nlevel_record[2](2, 2) = nan; },
       "the populations (populations.dat) is not finite from t = 5"},
      {"N-level coherence huge", [](auto& r) { r.nlevel_record[3](1, 0) = {0.0, -2e3}; },
       "the populations (populations.dat) exceeds 1e3 in size from t = 7.5"},
      {"N-level start", [](auto& r) { r.nlevel_record[0](0, 2) = {inf, 0.0}; },
       "the populations (populations.dat) is not finite from t = 0"},
  };
  for (const spoilt& c : cases) {
    study::point_results r = healthy();
    c.spoil(r);
    EXPECT_EQ(study::non_finite_record(r), c.named) << c.what;
  }
}

TEST(FiniteRecords, EmptyRecordsAreFinite) {
  // A two_d point has no decay; a point of the program's sequence no
  // resolvent: what is not recorded cannot diverge.
  study::point_results r;
  EXPECT_EQ(study::non_finite_record(r), "");
}

}  // namespace
