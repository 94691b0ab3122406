// The tile scheduler on its own: a team computes phases of tiles with a
// stand-in for the real work that checks, at every tile and phase, what the
// schedule promises.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "teamsync/tile_scheduler.hpp"

namespace {

using namespace std::chrono_literals;

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// `tiles_per_thread` tiles per thread; each tile reads its two neighbours in
// a ring of all tiles, plus `extra` random other tiles (made symmetric).
teamsync::tile_graph ring_graph(int threads, int tiles_per_thread, int extra, unsigned seed) {
  const int tiles = threads * tiles_per_thread;
  std::vector<std::vector<char>> r(tiles, std::vector<char>(tiles, 0));
  std::mt19937 gen(seed);
  for (int i = 0; i < tiles; ++i) {
    if (tiles > 1) {
      const int next = (i + 1) % tiles;
      if (next != i) r[i][next] = r[next][i] = 1;
    }
    for (int k = 0; k < extra; ++k) {
      const int j = static_cast<int>(gen() % tiles);
      if (j != i) r[i][j] = r[j][i] = 1;
    }
  }
  teamsync::tile_graph g;
  g.order.resize(threads);
  g.reads.resize(tiles);
  for (int i = 0; i < tiles; ++i) {
    g.owner.push_back(i / tiles_per_thread);
    g.order[i / tiles_per_thread].push_back(i);
    for (int j = 0; j < tiles; ++j)
      if (r[i][j]) g.reads[i].push_back(j);
  }
  return g;
}

// The stand-in work: phase q of a tile checks that the tile and everything
// it reads have finished q - 1 and that none of its readers is beyond q
// (the buffer it overwrites is not read by then), then marks q.  Counts how
// often each tile's phase was computed.
struct checked_work {
  const teamsync::tile_graph* g;
  std::vector<std::atomic<std::uint32_t>> stamp;   // per tile: the last phase finished
  std::vector<std::atomic<int>> computed;          // per tile and phase
  std::uint32_t phases;
  std::atomic<int> violations{0};
  int slow_thread = -1;                            // sleeps before each of its tiles
  std::chrono::microseconds slow_by{0};

  checked_work(const teamsync::tile_graph& graph, std::uint32_t n)
      : g(&graph), stamp(graph.tiles()), computed(graph.tiles() * (n + 1)), phases(n) {}

  static void work(void* self_, int tile, std::uint32_t q) {
    auto& self = *static_cast<checked_work*>(self_);
    if (omp_get_thread_num() == self.slow_thread) std::this_thread::sleep_for(self.slow_by);
    if (self.stamp[tile].load() != q - 1) ++self.violations;
    for (const int j : self.g->reads[tile]) {
      const std::uint32_t s = self.stamp[j].load();
      if (s < q - 1 || s > q) ++self.violations;
    }
    ++self.computed[tile * (self.phases + 1) + q];
    self.stamp[tile].store(q);
  }
  teamsync::tile_scheduler::work_functions functions() { return {&work, nullptr, this}; }

  int computed_other_than_once() const {
    int bad = 0;
    for (int i = 0; i < g->tiles(); ++i)
      for (std::uint32_t q = 1; q <= phases; ++q)
        if (computed[i * (phases + 1) + q].load() != 1) ++bad;
    return bad;
  }
};

void run_team(teamsync::tile_scheduler& s, const teamsync::tile_graph& g, checked_work& w,
              teamsync::takeover_rule rule, bool& team_complete) {
  s.reset(g, rule);
  const auto f = w.functions();
  team_complete = true;
#pragma omp parallel num_threads(g.threads())
  {
    if (omp_get_num_threads() != g.threads()) {
#pragma omp atomic write
      team_complete = false;
    } else {
      s.run(omp_get_thread_num(), w.phases, f);
    }
  }
}

TEST(TileGraph, CheckFindsBrokenGraphs) {
  teamsync::tile_graph good = ring_graph(3, 2, 2, 1);
  EXPECT_STREQ(teamsync::check_graph(good), "");

  struct broken {
    const char* what;
    void (*spoil)(teamsync::tile_graph&);
  };
  const broken cases[] = {
      {"reads that are not symmetric", [](teamsync::tile_graph& g) { g.reads[0] = {}; }},
      {"a tile that reads itself", [](teamsync::tile_graph& g) { g.reads[2].push_back(2); }},
      {"an owner outside the team", [](teamsync::tile_graph& g) { g.owner[1] = 7; }},
      {"an order lists a tile of another thread",
       [](teamsync::tile_graph& g) { g.order[0].push_back(5); }},
      {"a tile in no order", [](teamsync::tile_graph& g) { g.order[2].pop_back(); }},
  };
  for (const broken& c : cases) {
    teamsync::tile_graph g = good;
    c.spoil(g);
    EXPECT_STREQ(teamsync::check_graph(g), c.what);
  }
}

// Dependencies are honoured and every phase of every tile is computed once,
// with and without takeovers, for several shapes of team: one test per
// shape, so that a shape the runtime cannot field is skipped alone.
struct team_shape {
  int threads, tiles_per_thread, extra;
};

class EveryPhaseOnce : public ::testing::TestWithParam<team_shape> {};

TEST_P(EveryPhaseOnce, AfterWhatItReads) {
  const team_shape sh = GetParam();
  const teamsync::tile_graph g = ring_graph(sh.threads, sh.tiles_per_thread, sh.extra, 7);
  ASSERT_STREQ(teamsync::check_graph(g), "");
  for (const auto rule : {teamsync::takeover_rule::never(), teamsync::takeover_rule::at_once(),
                          teamsync::takeover_rule{}}) {
    teamsync::tile_scheduler s;
    checked_work w(g, 2000);
    bool complete;
    run_team(s, g, w, rule, complete);
    if (!complete) GTEST_SKIP() << "the runtime gave a smaller team than " << sh.threads;
    EXPECT_EQ(w.violations.load(), 0) << "takeover after at least " << rule.at_least.count() << " ns";
    EXPECT_EQ(w.computed_other_than_once(), 0) << "takeover after at least "
                                               << rule.at_least.count() << " ns";
  }
}

INSTANTIATE_TEST_SUITE_P(TeamShapes, EveryPhaseOnce,
                         ::testing::Values(team_shape{1, 1, 0}, team_shape{1, 5, 1},
                                           team_shape{2, 1, 0}, team_shape{3, 4, 2},
                                           team_shape{6, 3, 3}, team_shape{8, 2, 1}),
                         [](const ::testing::TestParamInfo<team_shape>& info) {
                           const team_shape& sh = info.param;
                           return std::to_string(sh.threads) + "threads_" +
                                  std::to_string(sh.tiles_per_thread) + "tiles_" +
                                  std::to_string(sh.extra) + "extra";
                         });

// A thread that is slow at every tile: the others take its tiles over, and
// nothing is computed twice or out of order.  Without takeovers, nobody else
// computes its tiles.
TEST(TileScheduler, OthersTakeOverTheTilesOfASlowThread) {
  const teamsync::tile_graph g = ring_graph(4, 3, 1, 3);
  for (const bool takeovers : {true, false}) {
    teamsync::tile_scheduler s;
    checked_work w(g, 200);
    w.slow_thread = 0;
    w.slow_by = 200us;
    bool complete;
    run_team(s, g, w, takeovers ? teamsync::takeover_rule::at_once() : teamsync::takeover_rule::never(),
             complete);
    if (!complete) GTEST_SKIP() << "the runtime gave a smaller team than 4";
    EXPECT_EQ(w.violations.load(), 0);
    EXPECT_EQ(w.computed_other_than_once(), 0);
    long by_others = 0;
    for (int t = 1; t < 4; ++t) by_others += s.takeovers(t);
    if (takeovers)
      EXPECT_GT(by_others, 0);
    else
      EXPECT_EQ(by_others, 0);
  }
}

// A thread that arrives late must not keep the others spinning: they sleep
// after a short spin, so the time the team waits costs almost no processor
// time.
TEST(TileScheduler, WaitersSleepInsteadOfSpinning) {
  const teamsync::tile_graph g = ring_graph(4, 1, 3, 5);
  teamsync::tile_scheduler s;
  checked_work w(g, 2);
  w.slow_thread = 3;
  w.slow_by = 150ms;  // inside its tile, so that nobody can take the tile over
  const double cpu_before = process_cpu_seconds();
  bool complete;
  run_team(s, g, w, teamsync::takeover_rule{}, complete);
  if (!complete) GTEST_SKIP() << "the runtime gave a smaller team than 4";
  const double cpu = process_cpu_seconds() - cpu_before;
  // Spinning through the two delays would cost about 3 x 0.3 s = 0.9 s.
  EXPECT_LT(cpu, 0.15);
  EXPECT_EQ(w.violations.load(), 0);
}

// Far more threads than processors: team members are descheduled in the
// middle of phases all the time; the team still finishes, in order.
TEST(TileScheduler, OversubscribedTeamFinishesInOrder) {
  const int threads = 4 * omp_get_num_procs();
  const teamsync::tile_graph g = ring_graph(threads, 2, 2, 9);
  for (const auto rule : {teamsync::takeover_rule::never(), teamsync::takeover_rule{}}) {
    teamsync::tile_scheduler s;
    checked_work w(g, 300);
    bool complete;
    run_team(s, g, w, rule, complete);
    if (!complete) GTEST_SKIP() << "the runtime gave a smaller team than " << threads;
    EXPECT_EQ(w.violations.load(), 0);
    EXPECT_EQ(w.computed_other_than_once(), 0);
  }
}

}  // namespace
