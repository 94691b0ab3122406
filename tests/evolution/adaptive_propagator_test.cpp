#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <limits>
#include <string>

#include "evolution/adaptive_propagator_ref.hpp"
#include "evolution/hierarchy_equations.hpp"
#include "evolution/rk4_propagator_ref.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using evolution::adaptive_options;
using evolution::adaptive_propagator_ref;
using evolution::hierarchy_state;

// The program's initial state: the bare spin's thermal populations.
hierarchy_state initial_state(std::int32_t n_regular) {
  hierarchy_state s(n_regular);
  s(1, 0) = {0.04742587317756678, 0.0};
  s(4, 0) = {0.9525741268224333, 0.0};
  return s;
}

// The program's set-up with other parameters: the step ST and couplings.
std::unique_ptr<test_support::built_hierarchy> build_with(std::int32_t Jmax, std::int32_t nmax,
                                                            double ST, double coupling) {
  auto h = std::make_unique<test_support::built_hierarchy>();
  h->params.Jmax = Jmax;
  h->params.nmax = nmax;
  h->params.ST = ST;
  h->params.coupling_longitudinal = coupling;
  h->params.coupling_transverse = coupling;
  model::derive_constants(h->params);
  h->ops = model::build_operators(h->params);
  h->table = hierarchy::build_hierarchy(h->params, hierarchy::count_hierarchy(Jmax, nmax));
  return h;
}

double largest_difference(const hierarchy_state& a, const hierarchy_state& b) {
  double worst = 0;
  for (std::uint64_t q = 0; q < a.slot_count() * 8; ++q)
    worst = std::max(worst, std::abs(a.reals()[q] - b.reals()[q]));
  return worst;
}

// Equations of pure damping, d x_e/dt = -d_e x_e, with complex dampings of
// every size: the integrating factor makes them exact.
class pure_damping final : public evolution::hierarchy_equations {
 public:
  explicit pure_damping(std::int32_t n) : n_(n) {}
  std::int32_t n_regular() const override { return n_; }
  std::complex<double> damping(std::int32_t e) const override {
    return {std::ldexp(1.0, e % 12 - 4) * (e % 3), 0.5 * (e % 5) - 1.0};
  }
  void derivative(const double* state, std::int32_t e, double* out) const override {
    const std::complex<double> d = damping(e);
    const double* x = state + 8 * (e + 1);
    for (int q = 0; q < 4; ++q) {
      const std::complex<double> v = -d * std::complex<double>(x[2 * q], x[2 * q + 1]);
      out[2 * q] = v.real();
      out[2 * q + 1] = v.imag();
    }
  }
  void blocks(std::int32_t, std::vector<evolution::coupling_block>&) const override {}

 private:
  std::int32_t n_;
};

// Two elements that feed each other ever faster: x0' = g x1, x1' = g x0,
// with a growth rate g that no step can follow at the tolerance.
class runaway final : public evolution::hierarchy_equations {
 public:
  explicit runaway(double g) : g_(g) {}
  std::int32_t n_regular() const override { return 1; }
  std::complex<double> damping(std::int32_t) const override { return {0.0, 0.0}; }
  void derivative(const double* state, std::int32_t e, double* out) const override {
    const double* other = state + 8 * (2 - e);
    for (int q = 0; q < 8; ++q) out[q] = g_ * other[q];
  }
  void blocks(std::int32_t, std::vector<evolution::coupling_block>&) const override {}

 private:
  double g_;
};

// The integrating factor takes the damping exactly: with nothing but damping,
// from slow to far faster than any step, every element is exp(-d t) x to
// rounding, after a span covered in a handful of steps.
TEST(AdaptivePropagatorRef, PureDampingIsExact) {
  const std::int32_t n = 40;
  const pure_damping equations(n);
  const hierarchy_state start = test_support::random_state(n, 3);
  hierarchy_state state = test_support::random_state(n, 3);
  adaptive_propagator_ref stepper(equations, 0.01);
  std::int32_t step_count = 0;
  stepper.advance(state, 300, step_count);
  EXPECT_EQ(step_count, 300);
  EXPECT_LE(stepper.counters().steps_taken, 10);
  for (std::int32_t e = 0; e <= n; ++e)
    for (int k = 1; k <= 4; ++k) {
      const std::complex<double> expected = std::exp(-equations.damping(e) * 3.0) * start(k, e);
      ASSERT_LE(std::abs(state(k, e) - expected), 1e-14 * std::abs(start(k, e)))
          << "element " << e << " damping " << equations.damping(e);
    }
}

// Against fine fixed steps (RK4 at h = 0.0025) on a small hierarchy of the
// program's bath, through 4 samples of 2.5 time units: the largest deviation
// stays within a small multiple of the tolerance, and a tighter tolerance
// takes more steps and comes closer.
TEST(AdaptivePropagatorRef, FollowsFineFixedStepsWithinItsTolerance) {
  // A small hierarchy: one thread is quicker than a team here.
  const test_support::default_team_size one_thread(1);
  const auto fine = build_with(2, 6, 0.0025, 1.0);
  const auto h = build_with(2, 6, 0.01, 1.0);
  const std::int32_t n = h->table.n_regular;
  hierarchy_state reference = initial_state(n);
  evolution::rk4_propagator_ref rk4(fine->system());
  const evolution::program_equations equations(h->system());

  struct row {
    double tolerance;
    double allowed;  // largest deviation from the fine run
  };
  const row rows[] = {{1e-6, 2e-5}, {1e-8, 2e-7}, {1e-10, 5e-9}};
  std::vector<hierarchy_state> states;
  std::vector<adaptive_propagator_ref> steppers;
  std::vector<std::int32_t> counts;
  for (const row& r : rows) {
    states.push_back(initial_state(n));
    adaptive_options o;
    o.tolerance = r.tolerance;
    steppers.emplace_back(equations, 0.01, o);
    counts.push_back(0);
  }
  std::int32_t fine_count = 0;
  std::vector<double> worst(std::size(rows), 0.0);
  for (int sample = 0; sample < 4; ++sample) {
    rk4.advance(reference, 1000, fine_count);
    for (std::size_t q = 0; q < std::size(rows); ++q) {
      steppers[q].advance(states[q], 250, counts[q]);
      worst[q] = std::max(worst[q], largest_difference(states[q], reference));
    }
  }
  for (std::size_t q = 0; q < std::size(rows); ++q) {
    EXPECT_LE(worst[q], rows[q].allowed) << "tolerance " << rows[q].tolerance;
    EXPECT_EQ(counts[q], 1000);
    if (q > 0) {
      EXPECT_GT(steppers[q].counters().steps_taken, steppers[q - 1].counters().steps_taken);
      EXPECT_LT(worst[q], worst[q - 1]);
    }
  }
}

// Known limit: with the bath uncoupled, rho only precesses, rho12(t) =
// rho12(0) exp(-i omega_0 t), and the populations stay put.
TEST(AdaptivePropagatorRef, UncoupledSpinPrecesses) {
  const auto h = build_with(1, 3, 0.01, 0.0);
  const std::int32_t n = h->table.n_regular;
  hierarchy_state state = initial_state(n);
  state(2, 0) = {0.3, 0.1};
  state(3, 0) = {0.3, -0.1};
  const evolution::program_equations equations(h->system());
  adaptive_propagator_ref stepper(equations, 0.01);
  std::int32_t step_count = 0;
  for (int sample = 1; sample <= 5; ++sample) {
    stepper.advance(state, 700, step_count);
    const double t = 7.0 * sample;
    const std::complex<double> expected =
        std::complex<double>(0.3, 0.1) * std::exp(std::complex<double>(0.0, -h->params.omega_0 * t));
    EXPECT_LE(std::abs(state(2, 0) - expected), 1e-7) << "t = " << t;
    EXPECT_LE(std::abs(state(1, 0) - 0.04742587317756678), 1e-7);
  }
}

// A small coherence beside populations of order 1 is held to the tolerance
// relative to itself, as the reduced density matrix's every entry is; with
// element 0 in the state's norm only, the same run lets its phase drift by
// far more.  The uncoupled spin again, so the exact value is known.
TEST(AdaptivePropagatorRef, SmallCoherenceHeldRelativeToItself) {
  const auto h = build_with(1, 3, 0.01, 0.0);
  const std::int32_t n = h->table.n_regular;
  const evolution::program_equations equations(h->system());
  const std::complex<double> start(3e-3, 1e-3);
  struct row {
    bool hold;
    double lower, upper;  // bounds of the largest error relative to |rho12(0)|
  };
  for (const row& r : {row{true, 0.0, 1e-6}, row{false, 1e-5, 1.0}}) {
    adaptive_options o;
    o.hold_observables = r.hold;
    adaptive_propagator_ref stepper(equations, 0.01, o);
    hierarchy_state state = initial_state(n);
    state(2, 0) = start;
    state(3, 0) = std::conj(start);
    std::int32_t step_count = 0;
    double worst = 0;
    for (int sample = 1; sample <= 5; ++sample) {
      stepper.advance(state, 700, step_count);
      const std::complex<double> expected =
          start * std::exp(std::complex<double>(0.0, -h->params.omega_0 * 7.0 * sample));
      worst = std::max(worst, std::abs(state(2, 0) - expected) / std::abs(start));
    }
    EXPECT_GE(worst, r.lower) << "hold_observables " << r.hold;
    EXPECT_LE(worst, r.upper) << "hold_observables " << r.hold;
    std::cout << "hold_observables " << r.hold << ": largest relative error " << worst << ", "
              << stepper.counters().steps_taken << " steps\n";
  }
}

// Advancing again continues where the last call ended: two calls of 50
// steps and one of 100 end at the same time, to the tolerance, and a call
// of no steps changes nothing.
TEST(AdaptivePropagatorRef, SpansJoinUp) {
  const auto h = build_with(2, 5, 0.01, 1.0);
  const std::int32_t n = h->table.n_regular;
  const evolution::program_equations equations(h->system());
  hierarchy_state split = initial_state(n), whole = initial_state(n);
  adaptive_propagator_ref a(equations, 0.01), b(equations, 0.01);
  std::int32_t ca = 0, cb = 0;
  a.advance(split, 50, ca);
  a.advance(split, 0, ca);
  a.advance(split, 50, ca);
  b.advance(whole, 100, cb);
  EXPECT_EQ(ca, 100);
  EXPECT_EQ(cb, 100);
  EXPECT_LE(largest_difference(split, whole), 1e-8);
  EXPECT_GT(a.counters().steps_taken, 0);
}

// Failures: a state that is not finite, and equations no step can follow,
// end with the integrator's message and the time, and leave the caller's
// state as it was.
TEST(AdaptivePropagatorRef, FailsWithTheTimeAndKeepsTheState) {
  struct failing_case {
    const char* what;
    double growth;         // of the runaway equations
    double bad_value;      // written into the state
    std::int32_t start;    // step_count before the call
    const char* time_text; // in the message
  };
  const failing_case cases[] = {
      {"not-a-number in the state", 1.0, std::numeric_limits<double>::quiet_NaN(), 200, "t = 2"},
      {"infinity in the state", 1.0, std::numeric_limits<double>::infinity(), 0, "t = 0"},
      {"a growth no step follows", 1e9, 1.0, 100, "t = 1"},
  };
  for (const failing_case& c : cases) {
    const runaway equations(c.growth);
    hierarchy_state state(1);
    state(1, 0) = {c.bad_value, 0.0};
    state(1, 1) = {0.5, 0.0};
    const hierarchy_state before = [&] {
      hierarchy_state s(1);
      s(1, 0) = state(1, 0);
      s(1, 1) = state(1, 1);
      return s;
    }();
    adaptive_propagator_ref stepper(equations, 0.01);
    std::int32_t step_count = c.start;
    try {
      stepper.advance(state, 100, step_count);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const evolution::integration_failure& f) {
      const std::string text = f.what();
      EXPECT_EQ(text.rfind("the integrator could not keep the error below the tolerance at t = ", 0), 0u)
          << text;
      EXPECT_NE(text.find(c.time_text), std::string::npos) << c.what << ": " << text;
    }
    EXPECT_EQ(step_count, c.start) << c.what;
    for (std::uint64_t q = 0; q < state.slot_count() * 8; ++q) {
      const double a = state.reals()[q], b = before.reals()[q];
      EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << c.what << " at " << q;
    }
  }
}

TEST(AdaptivePropagatorRef, RefusesToleranceOutOfRange) {
  const pure_damping equations(3);
  for (const double bad : {0.0, -1e-8, 1.0, 2.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(evolution::valid_tolerance(bad)) << bad;
    adaptive_options o;
    o.tolerance = bad;
    EXPECT_THROW(adaptive_propagator_ref(equations, 0.01, o), std::invalid_argument) << bad;
  }
  for (const double good : {1e-14, 1e-8, 0.5}) EXPECT_TRUE(evolution::valid_tolerance(good)) << good;
}

}  // namespace
