// The threaded form of the error-controlled integrator against its plain
// form, value for value: the same states, the same steps taken and rejected,
// with every team size, on the program's hierarchy and small ones, from a
// state with subnormal-sized components.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "evolution/adaptive_propagator_ref.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/hierarchy_equations.hpp"
#include "fastengine/adaptive_propagator.hpp"
#include "tests/fastengine/engine_fixture.hpp"

namespace {

using evolution::hierarchy_state;
using test_support::build;
using test_support::same_values;
using fastengine_test::shape;
using fastengine_test::shapes;
using fastengine_test::test_state;

class AdaptivePropagator : public ::testing::Test {
 protected:
  void SetUp() override { evolution::set_flush_to_zero_mode(); }
};

// A physical start (the bare spin's populations) with the test state's
// varied small values on every other element.
hierarchy_state start_state(std::int32_t n_regular) {
  hierarchy_state s = test_state(n_regular, 31);
  for (std::uint64_t q = 0; q < s.slot_count() * 8; ++q) s.reals()[q] *= 1e-3;
  s(1, 0) = {0.04742587317756678, 0.0};
  s(4, 0) = {0.9525741268224333, 0.0};
  return s;
}

TEST_F(AdaptivePropagator, EqualsThePlainFormForEveryTeamSize) {
  // Team sizes that split the elements unevenly, one of them larger than the
  // smallest hierarchies (kept small: a team's barriers crawl on a busy
  // machine, and the split is what matters).
  for (const shape& sh : shapes) {
    const auto h = build(sh.Jmax, sh.nmax);
    const evolution::program_equations equations(h->system());
    const std::int32_t span = 30;
    const std::vector<double> tolerances =
        sh.nmax == 15 ? std::vector<double>{1e-6, 1e-10} : std::vector<double>{1e-8};
    for (const double tolerance : tolerances) {
      evolution::adaptive_options o;
      o.tolerance = tolerance;
      hierarchy_state reference = start_state(h->table.n_regular);
      evolution::adaptive_propagator_ref plain(equations, 0.01, o);
      std::int32_t reference_count = 3;
      for (int sample = 0; sample < 3; ++sample) plain.advance(reference, span, reference_count);
      // Both vector kernels (the AVX2 one where the processor has it; the
      // portable one is always checked).
      std::vector<fastengine::instruction_set> sets{fastengine::instruction_set::generic};
      if (fastengine::cpu_has_avx2()) sets.push_back(fastengine::instruction_set::avx2);
      for (const auto set : sets)
      for (const int threads : {1, 2, 3, 5}) {
        hierarchy_state state = start_state(h->table.n_regular);
        fastengine::adaptive_propagator fast(equations, 0.01, o, threads, set);
        EXPECT_STRNE(fast.kernel_name(), "");
        EXPECT_EQ(fast.maximum_step(), plain.maximum_step());
        std::int32_t count = 3;
        for (int sample = 0; sample < 3; ++sample) fast.advance(state, span, count);
        const std::string where = "Jmax " + std::to_string(sh.Jmax) + " nmax " +
                                  std::to_string(sh.nmax) + " tolerance " +
                                  std::to_string(tolerance) + " threads " + std::to_string(threads) +
                                  " kernel " + fast.kernel_name();
        EXPECT_EQ(count, reference_count) << where;
        EXPECT_TRUE(same_values(state, reference)) << where;
        EXPECT_EQ(fast.counters().steps_taken, plain.counters().steps_taken) << where;
        EXPECT_EQ(fast.counters().steps_rejected, plain.counters().steps_rejected) << where;
        EXPECT_GE(fast.counters().steps_taken, 3) << where;
      }
    }
  }
}

// A longer run, sampled often, in which the state is changed between two
// samples (as a pulse does): the fast form keeps the damping factors of the
// step sizes it returns to and loads the changed state, and still follows
// the plain form value for value.
TEST_F(AdaptivePropagator, KeepsFactorsAndReloadsLikeThePlainForm) {
  const auto h = build(2, 5);
  const evolution::program_equations equations(h->system());
  const std::int32_t span = 40;
  const int samples = 12;
  const auto changed = [](hierarchy_state& s) {
    for (std::uint64_t q = 0; q < s.slot_count() * 8; ++q) s.reals()[q] *= -0.5;
  };
  // A largest step that the control reaches, as on the program's hierarchy.
  evolution::adaptive_options o;
  o.tolerance = 1e-6;
  o.maximum_step = 0.07;
  evolution::adaptive_propagator_ref plain(equations, 0.01, o);
  hierarchy_state reference = start_state(h->table.n_regular);
  std::vector<hierarchy_state> expected;
  std::int32_t reference_count = 0;
  for (int sample = 0; sample < samples; ++sample) {
    if (sample == samples / 2) changed(reference);
    plain.advance(reference, span, reference_count);
    expected.emplace_back(reference.n_regular());
    std::copy(reference.reals(), reference.reals() + reference.slot_count() * 8,
              expected.back().reals());
  }
  for (const auto set : fastengine_test::instruction_sets()) {
    // 0: teams chosen by the tuner, chunk by chunk.
    for (const int threads : {1, 3, 0}) {
      fastengine::adaptive_propagator fast(equations, 0.01, o, threads, set);
      hierarchy_state state = start_state(h->table.n_regular);
      std::int32_t count = 0;
      const std::string where = std::string(fast.kernel_name()) + " threads " + std::to_string(threads);
      for (int sample = 0; sample < samples; ++sample) {
        if (sample == samples / 2) changed(state);
        fast.advance(state, span, count);
        EXPECT_TRUE(same_values(state, expected[static_cast<std::size_t>(sample)]))
            << where << " sample " << sample;
      }
      EXPECT_EQ(fast.counters().steps_taken, plain.counters().steps_taken) << where;
      EXPECT_EQ(fast.counters().steps_rejected, plain.counters().steps_rejected) << where;
      // The factors were kept for some attempts and made anew for others.
      const std::int64_t attempts = fast.counters().steps_taken + fast.counters().steps_rejected;
      EXPECT_GT(fast.factor_reuses(), 0) << where;
      EXPECT_LT(fast.factor_reuses(), attempts) << where;
    }
  }
}

// A state that is not finite fails in the fast form as in the plain one.
TEST_F(AdaptivePropagator, FailsLikeThePlainForm) {
  const auto h = build(2, 4);
  const evolution::program_equations equations(h->system());
  std::string messages[2];
  for (int form = 0; form < 2; ++form) {
    hierarchy_state state = start_state(h->table.n_regular);
    state(3, 5) = {0.0, std::numeric_limits<double>::infinity()};
    std::int32_t count = 500;
    try {
      if (form == 0) {
        evolution::adaptive_propagator_ref(equations, 0.01).advance(state, 10, count);
      } else {
        fastengine::adaptive_propagator(equations, 0.01, {}, 3).advance(state, 10, count);
      }
      ADD_FAILURE() << "form " << form << ": no failure";
    } catch (const evolution::integration_failure& f) {
      messages[form] = f.what();
    }
    EXPECT_EQ(count, 500);
  }
  EXPECT_EQ(messages[0], "the integrator could not keep the error below the tolerance at t = 5");
  EXPECT_EQ(messages[1], messages[0]);
}

}  // namespace
