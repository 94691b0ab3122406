// Every engine of the registry against the reference rk4_propagator_ref,
// value for value, on every test hierarchy: with the team the engine
// chooses and with fixed teams, with takeovers forced by a thread that is
// made slow, and with far more threads than processors.
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/fastengine/engine_fixture.hpp"
#include "evolution/fpmode.hpp"
#include "fastengine/engines.hpp"
#include "fastengine/rk4_propagator.hpp"

namespace {

using evolution::hierarchy_state;
using test_support::build;
using test_support::same_values;

using fastengine_test::shape;
using fastengine_test::shape_name;
using fastengine_test::shapes;
using fastengine_test::test_state;

hierarchy_state reference_after(const test_support::built_hierarchy& h, std::int32_t steps) {
  hierarchy_state s = test_state(h.table.n_regular, 23);
  std::int32_t count = 0;
  fastengine_test::reference_engine(h.system())->advance(s, steps, count);
  return s;
}

class EngineMatchesReference
    : public ::testing::TestWithParam<std::tuple<std::string, shape>> {
 protected:
  void SetUp() override { evolution::set_flush_to_zero_mode(); }
};

// Two passes (the second continues the first), with the team the engine
// chooses itself (0) and with teams of fixed sizes.
TEST_P(EngineMatchesReference, PassesEqualReferenceSteps) {
  const auto& [name, sh] = GetParam();
  const fastengine::engine_entry& entry = fastengine::engine(name);
  if (!entry.available()) GTEST_SKIP() << name << ": " << entry.unavailable;
  const auto h = build(sh.Jmax, sh.nmax);
  const std::int32_t steps = sh.nmax == 15 ? 3 : 25;
  const hierarchy_state reference = reference_after(*h, steps + 2);
  for (const int threads : {0, 1, 2, 3, omp_get_max_threads()}) {
    hierarchy_state state = test_state(h->table.n_regular, 23);
    std::int32_t count = 7;
    const auto engine = entry.make(h->system(), threads);
    engine->advance(state, steps, count);
    engine->advance(state, 2, count);
    EXPECT_EQ(count, 7 + steps + 2);
    EXPECT_TRUE(same_values(reference, state)) << name << ", " << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registry, EngineMatchesReference,
    ::testing::Combine(::testing::ValuesIn(fastengine_test::engines_to_check()),
                       ::testing::ValuesIn(shapes)),
    [](const auto& info) {
      return std::get<0>(info.param) + "_" + shape_name(std::get<1>(info.param));
    });

// Thread 0 dawdles before every tile it computes.
class slow_first_thread final : public fastengine::tile_observer {
 public:
  void before(int, std::uint32_t) override {
    if (omp_get_thread_num() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  void after(int, std::uint32_t) override {}
};

class Takeovers : public ::testing::TestWithParam<shape> {
 protected:
  void SetUp() override { evolution::set_flush_to_zero_mode(); }
};

// Takeovers at once and a slow thread: others compute its tiles, and the
// results are still those of the reference, with several tiles per thread
// and with more tiles than some blocks have elements.
TEST_P(Takeovers, FromASlowThreadGiveTheReferenceResult) {
  const shape sh = GetParam();
  const auto h = build(sh.Jmax, sh.nmax);
  const std::int32_t steps = 12;
  const hierarchy_state reference = reference_after(*h, steps);
  for (const int tiles : {4, 7}) {
    for (const int threads : {2, 3, omp_get_max_threads()}) {
      hierarchy_state state = test_state(h->table.n_regular, 23);
      std::int32_t count = 0;
      fastengine::rk4_propagator fast(
          h->system(), threads, fastengine::best_instruction_set(),
          {.tiles_per_thread = tiles, .takeover = teamsync::takeover_rule::at_once()});
      slow_first_thread slow;
      fast.observe(&slow);
      fast.advance(state, steps, count);
      // In the program's hierarchy every thread has several tiles, and the
      // slow thread cannot hold all of them at once.
      if (sh.nmax == 15 && threads > 1) {
        EXPECT_GT(fast.takeovers(), 0) << threads << " threads, " << tiles << " tiles each";
      }
      EXPECT_TRUE(same_values(reference, state)) << threads << " threads, " << tiles << " tiles each";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Takeovers, ::testing::ValuesIn(shapes),
                         [](const auto& info) { return shape_name(info.param); });

// Far more threads than processors: team members are descheduled in the
// middle of stages all the time, and the results stay those of the
// reference, with and without takeovers.
TEST(Oversubscribed, TeamGivesTheReferenceResult) {
  evolution::set_flush_to_zero_mode();
  const auto h = build(3, 8);
  const hierarchy_state reference = reference_after(*h, 40);
  for (const char* name : {"rk4", "rk4_no_takeover"}) {
    hierarchy_state state = test_state(h->table.n_regular, 23);
    std::int32_t count = 0;
    fastengine::engine(name).make(h->system(), 4 * omp_get_num_procs())->advance(state, 40, count);
    EXPECT_TRUE(same_values(reference, state)) << name;
  }
}

// The Runge-Kutta constants come from the system's time step in the tiled
// engine as in the reference.
TEST(StepSizes, Rk4FollowsRk4RefForAnotherStep) {
  evolution::set_flush_to_zero_mode();
  auto h = build(2, 4);
  h->params.ST = 0.025;  // read by both integrators through the system
  const std::int32_t n = h->table.n_regular;
  hierarchy_state plain = test_support::random_state(n, 5);
  hierarchy_state fast = test_support::random_state(n, 5);
  hierarchy_state at_program_step = test_support::random_state(n, 5);
  std::int32_t c1 = 0, c2 = 0, c3 = 0;
  fastengine_test::reference_engine(h->system())->advance(plain, 7, c1);
  fastengine::engine("rk4").make(h->system(), 2)->advance(fast, 7, c2);
  EXPECT_TRUE(same_values(plain, fast));
  // The step matters: the same seven steps of 0.01 end elsewhere.
  h->params.ST = 0.01;
  fastengine_test::reference_engine(h->system())->advance(at_program_step, 7, c3);
  EXPECT_FALSE(same_values(plain, at_program_step));
}

}  // namespace
