// The tiled fast engine against the reference rk4_step, value for value:
// with every team size, with one tile per thread and several, and with
// takeovers forced by a thread that is made slow.
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <thread>
#include <vector>

#include "evolution/fpmode.hpp"
#include "evolution/propagator.hpp"
#include "fastengine/fast_propagator.hpp"
#include "engine_fixture.hpp"

namespace {

using evolution::hierarchy_state;
using evolution_test::build;
using evolution_test::same_values;

using fastengine_test::instruction_sets;
using fastengine_test::shape;
using fastengine_test::shapes;
using fastengine_test::test_state;

hierarchy_state reference_after(const evolution_test::built_hierarchy& h, std::int32_t steps) {
  hierarchy_state s = test_state(h.table.n_regular, 23);
  std::int32_t count = 0;
  evolution::plain_propagator(h.system()).advance(s, steps, count);
  return s;
}

// Thread 0 dawdles before every tile it computes.
class slow_first_thread final : public fastengine::tile_observer {
 public:
  void before(int, std::uint32_t) override {
    if (omp_get_thread_num() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  void after(int, std::uint32_t) override {}
};

class FastEngine : public ::testing::Test {
 protected:
  void SetUp() override { evolution::set_flush_to_zero_mode(); }
};

TEST_F(FastEngine, PassesEqualReferenceStepsForEveryTeamSizeAndTiling) {
  const int all = omp_get_max_threads();
  for (const shape& sh : shapes) {
    const auto h = build(sh.Jmax, sh.nmax);
    const std::int32_t steps = sh.nmax == 15 ? 3 : 25;
    const hierarchy_state reference = reference_after(*h, steps + 2);
    for (const auto set : instruction_sets()) {
      for (const int threads : {1, 2, 3, all}) {
        for (const int tiles : {1, 4, 7}) {
          hierarchy_state state = test_state(h->table.n_regular, 23);
          std::int32_t count = 7;
          fastengine::fast_propagator fast(h->system(), threads, set, {.tiles_per_thread = tiles});
          fast.advance(state, steps, count);
          fast.advance(state, 2, count);  // a second pass continues the first
          EXPECT_EQ(count, 7 + steps + 2);
          EXPECT_TRUE(same_values(reference, state))
              << fast.kernel_name() << ", " << threads << " threads, " << tiles
              << " tiles per thread, Jmax " << sh.Jmax << " nmax " << sh.nmax;
        }
      }
    }
  }
}

// Takeovers at once and a slow thread: others compute its tiles, and the
// results are still those of the reference.
TEST_F(FastEngine, TakeoversFromASlowThreadGiveTheReferenceResult) {
  const int all = omp_get_max_threads();
  for (const shape& sh : shapes) {
    const auto h = build(sh.Jmax, sh.nmax);
    const std::int32_t steps = 12;
    const hierarchy_state reference = reference_after(*h, steps);
    for (const int threads : {2, 3, all}) {
      hierarchy_state state = test_state(h->table.n_regular, 23);
      std::int32_t count = 0;
      fastengine::fast_propagator fast(h->system(), threads, fastengine::best_instruction_set(),
                                       {.tiles_per_thread = 4, .takeover = teamsync::takeover_rule::at_once()});
      slow_first_thread slow;
      fast.observe(&slow);
      fast.advance(state, steps, count);
      // In the program's hierarchy every thread has several tiles, and the
      // slow thread cannot hold all of them at once.
      if (sh.nmax == 15 && threads > 1) {
        EXPECT_GT(fast.takeovers(), 0) << threads << " threads";
      }
      EXPECT_TRUE(same_values(reference, state))
          << threads << " threads, Jmax " << sh.Jmax << " nmax " << sh.nmax;
    }
  }
}

// Far more threads than processors: team members are descheduled in the
// middle of stages all the time, and the results stay those of the
// reference, with and without takeovers.
TEST_F(FastEngine, OversubscribedTeamGivesTheReferenceResult) {
  const auto h = build(3, 8);
  const hierarchy_state reference = reference_after(*h, 40);
  for (const auto rule : {teamsync::takeover_rule{}, teamsync::takeover_rule::never()}) {
    hierarchy_state state = test_state(h->table.n_regular, 23);
    std::int32_t count = 0;
    fastengine::fast_propagator fast(h->system(), 4 * omp_get_num_procs(),
                                     fastengine::best_instruction_set(), {.takeover = rule});
    fast.advance(state, 40, count);
    EXPECT_TRUE(same_values(reference, state));
  }
}

// The Runge-Kutta constants come from the system's time step in the fast
// engine as in the reference.
TEST(StepSizes, FastEngineFollowsTheReferenceForAnotherStep) {
  evolution::set_flush_to_zero_mode();
  auto h = evolution_test::build(2, 4);
  h->params.ST = 0.025;  // read by both integrators through the system
  const std::int32_t n = h->table.n_regular;
  evolution::hierarchy_state plain = evolution_test::random_state(n, 5);
  evolution::hierarchy_state fast = evolution_test::random_state(n, 5);
  evolution::hierarchy_state at_program_step = evolution_test::random_state(n, 5);
  std::int32_t c1 = 0, c2 = 0, c3 = 0;
  evolution::plain_propagator(h->system()).advance(plain, 7, c1);
  fastengine::fast_propagator(h->system(), 2).advance(fast, 7, c2);
  EXPECT_TRUE(evolution_test::same_values(plain, fast));
  // The step matters: the same seven steps of 0.01 end elsewhere.
  h->params.ST = 0.01;
  evolution::plain_propagator(h->system()).advance(at_program_step, 7, c3);
  EXPECT_FALSE(evolution_test::same_values(plain, at_program_step));
}

}  // namespace
