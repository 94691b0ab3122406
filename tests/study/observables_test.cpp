// The observables a study records of a point's spectrum and decay.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "study/observables.hpp"

namespace {

// Checks, on inputs small enough to work out by hand, the figures a study draws from a spectrum
// and a decay, and then its tests of whether density matrices are physical. The first tests call
// the width and decay-time functions directly, and one passes a whole run result through observe.
// The later ones go from the eigenvalues of a matrix to the warnings built from labelled records,
// then to collecting those records from a run and comparing two runs. The tests share only the
// helper rho_of, so their order does not matter.
TEST(Observables, WidthOfATriangleLine) {
  // A triangle of height 4 on x = 0..8, peak at x = 4: half maximum at 2 and 6.
  std::vector<double> x, y;
  for (int i = 0; i <= 8; ++i) {
    x.push_back(i);
    y.push_back(4.0 - std::abs(i - 4));
  }
  // The last argument is the index of the peak sample, not its height. Both crossings fall exactly
  // on samples, so the comparison can be exact.
  EXPECT_EQ(study::full_width_at_half_maximum(x, y, 4), 4.0);
  // Half maximum between samples: interpolated.
  const std::vector<double> y2 = {0, 1, 3, 4, 3, 1, 0};
  const std::vector<double> x2 = {0, 1, 2, 3, 4, 5, 6};
  // Half of 4 is 2, which lies midway between y = 1 at x = 1 and y = 3 at x = 2, so the left
  // crossing is 1.5 and the right one 4.5.
  EXPECT_DOUBLE_EQ(study::full_width_at_half_maximum(x2, y2, 3), 2 * (3 - 1.5));
}

TEST(Observables, NoWidthWhereHalfMaximumIsNotReached) {
  // Half maximum is 2. The right side crosses it at x = 2.5, but the left side ends at 3, and one
  // crossing alone must give NaN, not a width.
  const std::vector<double> x = {0, 1, 2, 3}, y = {3, 4, 3, 1};
  EXPECT_TRUE(std::isnan(study::full_width_at_half_maximum(x, y, 1)));
}

TEST(Observables, OneOverETimeOfAnExponential) {
  std::vector<double> t, a;
  for (int k = 1; k <= 40; ++k) {
    t.push_back(k);
    a.push_back(std::exp(-(k - 1) / 10.0));
  }
  // Falls to 1/e of the first sample 10 time units after it.
  EXPECT_NEAR(study::one_over_e_time(t, a), 11.0, 1e-12);
  // A signal that never falls to 1/e has no decay time, which is reported as NaN.
  const std::vector<double> flat = {1, 1, 1};
  EXPECT_TRUE(std::isnan(study::one_over_e_time({1, 2, 3}, flat)));
}

TEST(Observables, FromARunsResults) {
  driver::run_results r;
  r.elements = 35;
  // The drift is the equilibrium value minus this last sample, so its sign shows the direction:
  // 0.2 - 0.25 = -0.05.
  r.rho_last_sample[0] = {0.25, 0};
  r.rho_equilibrium[0] = {0.2, 0};
  r.rho_equilibrium[1] = {0.01, -0.02};
  r.rho_equilibrium[3] = {0.8, 0};
  r.d_omega = 0.5;
  // The first bin lies at d_omega, not at zero, so the peak at index 2 is at 3 * 0.5 = 1.5.
  r.spectrum = {1, 2, 6, 2, 1};  // at omega = 0.5, 1.0, 1.5, 2.0, 2.5
  r.sample_interval = 2;
  for (int k = 0; k < 8; ++k) {
    const double m = std::exp(-k / 2.0);
    // Real and imaginary parts alternate in fid_signal. The turning phase must drop out, since the
    // decay time is taken from the magnitude.
    r.fid_signal.push_back(m * std::cos(k));
    r.fid_signal.push_back(m * std::sin(k));
  }
  const study::observables o = study::observe(r);
  EXPECT_EQ(o.rho11, 0.2);
  EXPECT_EQ(o.rho22, 0.8);
  EXPECT_EQ(o.re_rho12, 0.01);
  EXPECT_EQ(o.im_rho12, -0.02);
  EXPECT_EQ(o.rho11_drift, 0.2 - 0.25);
  EXPECT_EQ(o.peak_omega, 1.5);
  EXPECT_EQ(o.peak_magnitude, 6.0);
  EXPECT_DOUBLE_EQ(o.fwhm, 2 * 0.5 * (1 - 0.25));  // half maximum 3 a quarter of a step past the neighbours
  EXPECT_NEAR(o.decay_time, 2 + 2 * 2.0, 1e-12);   // |rho12| = e^(-k/2) at t = 2 (k + 1)
}

// ---- whether a run's records are physical ----------------------------

// rho as the hierarchy's element 0 holds it: rho11, rho12, rho21, rho22.
model::liouville_vector rho_of(double rho11, std::complex<double> rho12, double rho22) {
  // Taking rho21 as the conjugate of rho12 keeps the matrix Hermitian and its eigenvalues real.
  // The trace is left to the caller.
  return {std::complex<double>(rho11, 0.0), rho12, std::conj(rho12), std::complex<double>(rho22, 0.0)};
}

TEST(Physical, EigenvaluesOfADensityMatrix) {
  // Diagonal: the populations; a pure state 1/2 (1 1; 1 1): 0 and 1.
  const auto diagonal = study::rho_eigenvalues(rho_of(0.3, 0.0, 0.7));
  EXPECT_NEAR(diagonal.first, 0.3, 1e-15);
  EXPECT_NEAR(diagonal.second, 0.7, 1e-15);
  // |0.3 + 0.4i| = 0.5, so the eigenvalues are 0.5 - 0.5 and 0.5 + 0.5, the lower one first.
  const auto pure = study::rho_eigenvalues(rho_of(0.5, {0.3, 0.4}, 0.5));
  EXPECT_NEAR(pure.first, 0.0, 1e-15);
  EXPECT_NEAR(pure.second, 1.0, 1e-15);
  // A coherence beyond sqrt(rho11 rho22): populations positive, an eigenvalue not.
  EXPECT_NEAR(study::rho_eigenvalues(rho_of(0.5, 0.6, 0.5)).first, -0.1, 1e-15);
}

struct physical_case {
  const char* name;
  std::vector<study::rho_record> records;
  std::string warning;  // "" for none
};

TEST(Physical, RecordsThatNoDensityMatrixHas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With several bad records the lowest value is named, not the first or last: -0.0593 wins over
  // -0.01. An eigenvalue is added only where it lies below the worst population, as in the last
  // case: 0.5 - sqrt(0.1^2 + 0.6^2) = -0.1083.
  const std::vector<physical_case> cases = {
      {"healthy", {{"the equilibrium", rho_of(0.05, {0.01, -0.02}, 0.95)}}, ""},
      {"rounding", {{"FID.dat sample 3", rho_of(-1e-9, 0.0, 1.0 + 1e-9)}}, ""},
      {"not finite", {{"FID.dat sample 3", rho_of(nan, nan, nan)}}, ""},
      {"rho11 below",
       {{"relaxation record 1", rho_of(0.05, 0.0, 0.95)},
        {"the equilibrium", rho_of(-0.0593, 0.0, 1.0593)},
        {"FID.dat sample 1", rho_of(-0.01, 0.0, 1.01)}},
       "unphysical rho: population rho11 = -0.0593 at the equilibrium; ADVICE"},
      {"rho22 below", {{"record_1.dat sample 2", rho_of(1.2, 0.0, -0.2)}},
       "unphysical rho: population rho22 = -0.2 at record_1.dat sample 2; ADVICE"},
      {"eigenvalue only", {{"FID.dat sample 7", rho_of(0.5, 0.6, 0.5)}},
       "unphysical rho: eigenvalue -0.1 at FID.dat sample 7; ADVICE"},
      {"eigenvalue lower than the population",
       {{"the equilibrium", rho_of(-0.05, 0.0, 1.05)}, {"FID.dat sample 16", rho_of(0.4, 0.6, 0.6)}},
       "unphysical rho: population rho11 = -0.05 at the equilibrium, eigenvalue -0.1083 at FID.dat sample 16; "
       "ADVICE"},
  };
  for (const physical_case& c : cases) {
    const std::vector<std::string> w = study::unphysical_warnings(c.records, "ADVICE");
    if (c.warning.empty()) {
      EXPECT_TRUE(w.empty()) << c.name << ": " << (w.empty() ? "" : w.front());
    } else {
      // Must be an ASSERT, because front() on an empty vector is undefined.
      ASSERT_EQ(w.size(), 1u) << c.name;
      EXPECT_EQ(w.front(), c.warning) << c.name;
    }
  }
}

TEST(Physical, EveryRecordOfElementZeroInOrder) {
  driver::run_results run;
  run.relaxation_rho = {rho_of(0.1, 0.0, 0.9), rho_of(0.2, 0.0, 0.8)};
  run.rho_equilibrium = rho_of(0.3, 0.0, 0.7);
  driver::record_result first, last;
  first.rho_start = rho_of(0.4, 0.0, 0.6);
  first.rho = {rho_of(0.5, 0.0, 0.5)};
  // The probe record comes after the samples of its own record. The other result leaves this flag
  // alone and gets no probe entry.
  first.has_probe = true;
  first.rho_probe = rho_of(0.6, 0.0, 0.4);
  last.rho_start = rho_of(0.7, 0.0, 0.3);
  last.rho = {rho_of(0.8, 0.0, 0.2), rho_of(0.9, 0.0, 0.1)};
  // The last result in the list is labelled FID.dat, and those before it record_N.dat, counted
  // from 1.
  const std::vector<study::rho_record> r = study::element0_records(run, {first, last});
  const std::vector<std::string> where = {"relaxation record 1", "relaxation record 2", "the equilibrium",
                                          "the start of record_1.dat", "record_1.dat sample 1",
                                          "the probe of record_1.dat", "the start of FID.dat",
                                          "FID.dat sample 1", "FID.dat sample 2"};
  // Each source matrix has its own rho11, so a value out of place shows which record was
  // misplaced.
  const std::vector<double> rho11 = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
  ASSERT_EQ(r.size(), where.size());
  for (std::size_t k = 0; k < r.size(); ++k) {
    EXPECT_EQ(r[k].where, where[k]);
    EXPECT_EQ(r[k].rho[0].real(), rho11[k]) << where[k];
  }
}

TEST(Physical, LargestDifferenceOfTwoRunsRecords) {
  const std::vector<study::rho_record> a = {{"x", rho_of(0.1, {0.0, 0.01}, 0.9)}, {"y", rho_of(0.2, 0.0, 0.8)}};
  std::vector<study::rho_record> b = a;
  EXPECT_EQ(study::largest_difference(a, b), 0.0);
  b[1].rho[1] = {0.003, 0.004};  // rho12 of the second record off by 0.005
  // A smaller change of 0.002 in another record: the result stays 0.005, the largest modulus and
  // not a sum.
  b[0].rho[0] = {0.102, 0.0};
  EXPECT_NEAR(study::largest_difference(a, b), 0.005, 1e-15);
  // NaN has to be carried through explicitly, since an ordinary comparison for the maximum would
  // pass over it.
  b[1].rho[3] = {std::numeric_limits<double>::quiet_NaN(), 0.0};
  EXPECT_TRUE(std::isnan(study::largest_difference(a, b)));
  EXPECT_TRUE(std::isnan(study::largest_difference(a, {a[0]})));  // not the same records
}

TEST(Physical, ConvergenceWarningAboveItsThreshold) {
  EXPECT_TRUE(study::convergence_warnings(0.0, 5).empty());
  // The limit itself still counts as converged; only a larger difference warns.
  EXPECT_TRUE(study::convergence_warnings(study::convergence_threshold, 5).empty());
  const std::vector<std::string> w = study::convergence_warnings(0.0107, 5);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w.front(),
            "not converged: element 0 changes by up to 0.0107 one level deeper (nmax = 5), above 0.001; a deeper "
            "hierarchy (docs/physics.md)");
  // NaN compares false with any threshold, yet it must warn, or runs that could not be compared
  // would pass as converged.
  EXPECT_EQ(study::convergence_warnings(std::numeric_limits<double>::quiet_NaN(), 5).size(), 1u);
}

}  // namespace
