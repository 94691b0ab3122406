#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "direct/solve.hpp"
#include "driver/run.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "tests/support/golden_files.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using evolution::complex;
using evolution::hierarchy_state;

// The pulsed direct equilibrium of a hierarchy.
hierarchy_state pulsed_equilibrium(const test_support::built_hierarchy& h) {
  const hierarchy_state rho = direct::steady_state(h.system());
  hierarchy_state pulsed(h.table.n_regular);
  driver::apply_pulse(h.ops, rho, pulsed);
  return pulsed;
}

std::size_t peak_of(const std::vector<double>& magnitudes) {
  return static_cast<std::size_t>(std::max_element(magnitudes.begin(), magnitudes.end()) -
                                  magnitudes.begin());
}

// The program's hierarchy at the 254 frequencies of fft_FID.dat.
class ProgramSpectrum : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    h_ = test_support::build(3, 15).release();
    pulsed_ = new hierarchy_state(pulsed_equilibrium(*h_));
    sampled_ = new std::vector<test_support::spectrum_record>(test_support::read_fft_fid_dat());
    std::vector<double> omegas;
    for (const auto& r : *sampled_) omegas.push_back(r.omega);
    resolvent_ = new std::vector<complex>(direct::resolvent_spectrum(h_->system(), *pulsed_, omegas));
  }
  static void TearDownTestSuite() {
    delete resolvent_;
    delete sampled_;
    delete pulsed_;
    delete h_;
  }
  static test_support::built_hierarchy* h_;
  static hierarchy_state* pulsed_;
  static std::vector<test_support::spectrum_record>* sampled_;
  static std::vector<complex>* resolvent_;
};
test_support::built_hierarchy* ProgramSpectrum::h_ = nullptr;
hierarchy_state* ProgramSpectrum::pulsed_ = nullptr;
std::vector<test_support::spectrum_record>* ProgramSpectrum::sampled_ = nullptr;
std::vector<complex>* ProgramSpectrum::resolvent_ = nullptr;

TEST_F(ProgramSpectrum, PeakLiesWithinOneFrequencyStepOfTheSampledSpectrumsPeak) {
  ASSERT_EQ(sampled_->size(), 254u);
  std::vector<double> sampled, resolvent;
  for (std::size_t q = 0; q < sampled_->size(); ++q) {
    sampled.push_back((*sampled_)[q].magnitude);
    resolvent.push_back(std::abs((*resolvent_)[q]));
  }
  const std::size_t s = peak_of(sampled), r = peak_of(resolvent);
  std::printf("peaks: sampled %.6f (%.6f), resolvent %.6f (%.6f)\n", (*sampled_)[s].omega, sampled[s],
              (*sampled_)[r].omega, resolvent[r]);
  EXPECT_LE(std::max(s, r) - std::min(s, r), 1u);
  EXPECT_GT((*sampled_)[r].omega, 0.8);  // the line near omega_0, not the tail near 0
}

// The sampled spectrum is the trapezoidal rule (spacing 1) of the transform
// of f = rho12 - c, c the equilibrium value, cut at t = 512: at the
// frequencies 2 pi k / 512 the 512 samples of the constant c sum to zero, so
//     |X_k| ~ |F(omega_k) - c i / omega_k - f(0) / 2|.
// Over the line's half width the rule's error is below 1 % (it grows away
// from the line: at omega = 2.3, where a sample's phase step is 2.3, it is
// 10 %).
TEST_F(ProgramSpectrum, SampledSpectrumIsTheTrapezoidalRuleOfTheTransform) {
  const hierarchy_state rho = direct::steady_state(h_->system());
  const complex c = rho(2, 0);
  const complex f0 = (*pulsed_)(2, 0) - c;
  double peak = 0.0;
  for (const auto& r : *sampled_) peak = std::max(peak, r.magnitude);
  double worst = 0.0;
  int compared = 0;
  for (std::size_t q = 0; q < sampled_->size(); ++q) {
    const double X = (*sampled_)[q].magnitude;
    if (X < 0.5 * peak) continue;
    const double omega = (*sampled_)[q].omega;
    const double trapezoid = std::abs((*resolvent_)[q] - c * complex(0.0, 1.0 / omega) - 0.5 * f0);
    worst = std::max(worst, std::abs(trapezoid - X) / X);
    ++compared;
  }
  std::printf("over %d frequencies of the line: largest relative difference %.3e\n", compared, worst);
  EXPECT_GE(compared, 5);
  EXPECT_LT(worst, 1e-2);
}

// How the frequencies are grouped and spread over threads changes nothing.
TEST_F(ProgramSpectrum, ValuesDoNotDependOnTheNumberOfThreads) {
  std::vector<double> omegas;
  // From a group's first frequency, so that the groups are those of the
  // whole spectrum.
  const std::size_t first = 4 * direct::resolvent_group;
  for (std::size_t q = first; q < first + 2 * direct::resolvent_group + 3; ++q)
    omegas.push_back((*sampled_)[q].omega);
  const auto one = direct::resolvent_spectrum(h_->system(), *pulsed_, omegas, 1);
  const auto three = direct::resolvent_spectrum(h_->system(), *pulsed_, omegas, 3);
  for (std::size_t q = 0; q < omegas.size(); ++q) {
    EXPECT_EQ(one[q], three[q]) << "omega " << omegas[q];
    EXPECT_EQ(one[q], (*resolvent_)[q + first]) << "omega " << omegas[q];
  }
}

// Against the transform of the decay itself, on a small hierarchy: the
// pulsed direct equilibrium propagated by the program's integrator to
// t = T (sampled every step, 0.01), the transform of rho12 - c by Simpson's
// rule, and the equilibrium value c's part, c i / omega, added.
TEST(Resolvent, AgreesWithTheQuadratureOfALongFinelySampledDecay) {
  const auto h = test_support::build(2, 6);
  const hierarchy_state rho = direct::steady_state(h->system());
  hierarchy_state state = pulsed_equilibrium(*h);
  const complex c = rho(2, 0);
  const complex start = state(2, 0);

  std::vector<complex> decay{start - c};
  fastengine::rk4_propagator stepper(h->system(), 1);
  std::int32_t steps = 0;
  double recent = std::abs(start);
  while (steps < 100000 || recent > 1e-12 * std::abs(start) || decay.size() % 2 == 0) {
    ASSERT_LT(steps, 2000000) << "the decay does not end";
    stepper.advance(state, 1, steps);
    decay.push_back(state(2, 0) - c);
    if (steps % 1000 == 0) recent = 0.0;
    recent = std::max(recent, std::abs(decay.back()));
  }
  const double dt = 0.01;
  const std::vector<double> omegas = {0.3, 0.8, 0.95, 1.05, 1.6, 3.0};
  const std::vector<complex> resolvent = direct::resolvent_spectrum(h->system(), pulsed_equilibrium(*h), omegas);
  for (std::size_t q = 0; q < omegas.size(); ++q) {
    const double omega = omegas[q];
    complex sum = 0.0;
    const std::size_t n = decay.size() - 1;  // even
    for (std::size_t m = 0; m <= n; ++m) {
      const double weight = (m == 0 || m == n) ? 1.0 : (m % 2 == 1 ? 4.0 : 2.0);
      sum += weight * decay[m] * std::exp(complex(0.0, omega * dt * static_cast<double>(m)));
    }
    const complex quadrature = sum * (dt / 3.0) + c * complex(0.0, 1.0 / omega);
    EXPECT_LE(std::abs(resolvent[q] - quadrature), 1e-4 * std::abs(quadrature))
        << "omega " << omega << ": resolvent " << resolvent[q] << ", quadrature " << quadrature;
    std::printf("omega %.2f: |F| %.6e, relative difference %.2e\n", omega, std::abs(quadrature),
                std::abs(resolvent[q] - quadrature) / std::abs(quadrature));
  }
}

TEST(Resolvent, RefusesZeroOrNonFiniteFrequenciesAndAStateOfAnotherHierarchy) {
  const auto h = test_support::build(1, 3);
  const hierarchy_state pulsed = pulsed_equilibrium(*h);
  for (const double bad : {0.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()})
    EXPECT_THROW(direct::resolvent_spectrum(h->system(), pulsed, {1.0, bad}), std::invalid_argument)
        << bad;
  const hierarchy_state other(h->table.n_regular + 1);
  EXPECT_THROW(direct::resolvent_spectrum(h->system(), other, {1.0}), std::invalid_argument);
  EXPECT_TRUE(direct::resolvent_spectrum(h->system(), pulsed, {}).empty());
}

}  // namespace
