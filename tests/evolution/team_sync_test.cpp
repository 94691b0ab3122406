#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "evolution/fast_propagator.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/propagator.hpp"
#include "evolution/team_sync.hpp"
#include "hierarchy_fixture.hpp"

namespace {

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Every other thread as the neighbours of each: the whole team meets.
std::vector<std::vector<int>> everyone(int team) {
  std::vector<std::vector<int>> neighbours(team);
  for (int t = 0; t < team; ++t)
    for (int u = 0; u < team; ++u)
      if (u != t) neighbours[t].push_back(u);
  return neighbours;
}

// After each phase every thread must see what its neighbours (with the whole
// team as neighbours, everybody) wrote before it.
TEST(TeamSync, PhasesOrderTheWritesOfNeighbours) {
  const int team = 6;
  const int phases = 5000;
  std::vector<std::atomic<int>> written(team);
  std::atomic<int> violations{0};

  evolution::neighbour_sync all(team);
  all.reset(everyone(team));
  evolution::neighbour_sync ring(team);
  std::vector<std::vector<int>> neighbours(team);
  for (int t = 0; t < team; ++t) neighbours[t] = {(t + 1) % team, (t + team - 1) % team};
  ring.reset(neighbours);

  int got = 0;
#pragma omp parallel num_threads(team)
  {
    const int t = omp_get_thread_num();
#pragma omp single
    got = omp_get_num_threads();
    if (got == team) {
      for (int p = 1; p <= phases; ++p) {
        written[t].store(p, std::memory_order_relaxed);
        if (p % 2) {
          all.finish_phase(t, static_cast<std::uint32_t>((p + 1) / 2));
          for (int u = 0; u < team; ++u)
            if (written[u].load(std::memory_order_relaxed) < p) ++violations;
        } else {
          ring.finish_phase(t, static_cast<std::uint32_t>(p / 2));
          for (const int u : neighbours[t])
            if (written[u].load(std::memory_order_relaxed) < p) ++violations;
        }
        // Nobody may run more than one phase ahead of a neighbour.
        for (const int u : neighbours[t])
          if (written[u].load(std::memory_order_relaxed) > p + 1) ++violations;
      }
    }
  }
  if (got != team) GTEST_SKIP() << "the runtime gave " << got << " threads of " << team;
  EXPECT_EQ(violations.load(), 0);
}

// A thread that arrives late must not keep the others spinning: they sleep
// after a short spin, so the time the team waits costs almost no processor
// time.
TEST(TeamSync, WaitersSleepInsteadOfSpinning) {
  const int team = 4;
  const auto delay = std::chrono::milliseconds(300);
  evolution::neighbour_sync all(team);
  all.reset(everyone(team));

  int got = 0;
  const double cpu_before = process_cpu_seconds();
#pragma omp parallel num_threads(team)
  {
    const int t = omp_get_thread_num();
#pragma omp single nowait
    got = omp_get_num_threads();
    if (omp_get_num_threads() == team) {
      if (t == team - 1) std::this_thread::sleep_for(delay);
      all.finish_phase(t, 1);
    }
  }
  const double cpu = process_cpu_seconds() - cpu_before;
  if (got != team) GTEST_SKIP() << "the runtime gave " << got << " threads of " << team;
  // Spinning through the delay would cost (team - 1) x 0.3 s = 0.9 s.
  EXPECT_LT(cpu, 0.15);
}

// Far more threads than processors: team members are descheduled in the
// middle of stages all the time, and the results stay those of the
// reference.
TEST(TeamSync, OversubscribedTeamGivesTheReferenceResult) {
  evolution::set_flush_to_zero_mode();
  const auto h = evolution_test::build(3, 8);
  const std::int32_t n = h->table.n_regular;
  evolution::hierarchy_state reference = evolution_test::random_state(n, 31);
  evolution::hierarchy_state state = evolution_test::random_state(n, 31);
  std::int32_t a = 0, b = 0;
  evolution::plain_propagator(h->system()).advance(reference, 40, a);
  evolution::fast_propagator fast(h->system(), 4 * omp_get_num_procs());
  fast.advance(state, 40, b);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(evolution_test::same_values(reference, state));
}

}  // namespace
