// How a study shares the machine's cores among its points.
#include <gtest/gtest.h>

#include <algorithm>

#include "study/memory_estimate.hpp"
#include "study/schedule.hpp"

namespace {

using study::choose_schedule;
using study::schedule;

std::vector<study::point> program_points(int n, std::int32_t nmax = 15) {
  std::vector<study::point> points(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    points[static_cast<std::size_t>(i)].number = i;
    points[static_cast<std::size_t>(i)].parameters.nmax = nmax;
  }
  return points;
}

std::vector<const study::point*> pointers(const std::vector<study::point>& v) {
  std::vector<const study::point*> p;
  for (const auto& x : v) p.push_back(&x);
  return p;
}

TEST(Schedule, NeverMoreThreadsThanCores) {
  for (const int cores : {1, 2, 3, 7, 15}) {
    for (const int n : {1, 2, 5, 8, 40}) {
      const auto points = program_points(n);
      const study::machine m{cores, 1ull << 34, {}, {}};
      const schedule k = choose_schedule(pointers(points), m, 0, 0);
      // Replay the launch rule as the runner does: whatever is started fits.
      int free_cores = cores;
      std::size_t waiting = points.size(), running = 0;
      std::vector<int> teams;
      for (;;) {
        const int t = study::threads_for_launch(k, free_cores, waiting, running);
        if (t == 0) break;
        ASSERT_GE(t, 1);
        ASSERT_LE(t, free_cores) << cores << " cores, " << n << " points";
        free_cores -= t;
        --waiting;
        ++running;
        teams.push_back(t);
      }
      EXPECT_FALSE(teams.empty()) << "an idle machine starts nothing";
    }
  }
}

TEST(Schedule, SeveralPointsAtOnceBeatOneAfterAnother) {
  const auto points = program_points(8);
  const study::machine m{15, 1ull << 34, {}, {}};
  const schedule best = choose_schedule(pointers(points), m, 0, 0);
  const schedule sequential = choose_schedule(pointers(points), m, 0, 15);
  EXPECT_EQ(sequential.team, 15);
  EXPECT_EQ(sequential.max_running, 1);
  EXPECT_LT(best.seconds, 0.6 * sequential.seconds);
  EXPECT_LT(best.team, 15);
}

TEST(Schedule, LastPointsStartAtOnceOrWaitForTheWholeMachine) {
  schedule k;
  k.cores = 15;
  k.team = 2;
  k.max_running = 8;
  // Eight points: seven start with two threads each, then one core is free.
  EXPECT_EQ(study::threads_for_launch(k, 15, 8, 0), 2);
  EXPECT_EQ(study::threads_for_launch(k, 1, 1, 7), 0);
  // One of the seven has finished: the last point takes the three free cores
  // at once, or waits while any other point runs and then takes all 15.
  EXPECT_EQ(study::threads_for_launch(k, 3, 1, 6), 3);
  k.tail_waits = true;
  EXPECT_EQ(study::threads_for_launch(k, 3, 1, 6), 0);
  EXPECT_EQ(study::threads_for_launch(k, 13, 1, 1), 0);
  EXPECT_EQ(study::threads_for_launch(k, 15, 1, 0), 15);
  // Before the last wave the team size holds either way.
  EXPECT_EQ(study::threads_for_launch(k, 15, 20, 0), 2);
}

TEST(Schedule, OptionsFixTheSizesAndOversubscriptionIsRefused) {
  const auto points = program_points(6);
  const study::machine m{8, 1ull << 34, {}, {}};
  const schedule k = choose_schedule(pointers(points), m, 0, 2);
  EXPECT_EQ(k.team, 2);
  EXPECT_EQ(k.max_running, 4);
  EXPECT_FALSE(k.share_out);
  const schedule c = choose_schedule(pointers(points), m, 3, 0);
  EXPECT_EQ(c.max_running, 3);
  EXPECT_EQ(c.team, 2);
  EXPECT_THROW(choose_schedule(pointers(points), m, 3, 4), study::study_error);
  EXPECT_THROW(choose_schedule(pointers(points), m, 0, 9), study::study_error);
}

TEST(Schedule, MemoryLimitsThePointsAtOnce) {
  const auto points = program_points(10, 30);  // about 46 MB each
  const std::uint64_t each = study::memory_of(points[0], 15);
  const study::machine m{15, each * 4, {}, {}};
  const schedule k = choose_schedule(pointers(points), m, 0, 0);
  EXPECT_EQ(k.max_running, 3);  // 80 % of four points' worth
}

}  // namespace

// An adaptive point's steps are estimated at their measured share of the
// fixed step's: the program's point about 0.23, with the steady state about
// 0.07 of the fixed-step relaxation point; a smaller tolerance takes longer.
// (The direct solve's estimate, the same for both, is left out.)
TEST(Schedule, AdaptivePointsAreEstimatedAtTheirShareOfTheFixedStep) {
  study::point fixed = program_points(1)[0];
  fixed.parameters.nmax = 15;
  study::point adaptive = fixed;
  adaptive.solves.adaptive = true;
  study::point steady = adaptive;
  steady.solves.steady_state = true;
  study::point no_steps = fixed;
  no_steps.lengths.relaxation_samples = 0;
  no_steps.lengths.fid_points = 0;
  ASSERT_EQ(study::steps_of(no_steps), 0);
  for (const int threads : {2, 15}) {
    const double solve = study::estimated_seconds(no_steps, threads);
    const double t_fixed = study::estimated_seconds(fixed, threads) - solve;
    ASSERT_GT(t_fixed, 0);
    const double relaxation = (study::estimated_seconds(adaptive, threads) - solve) / t_fixed;
    const double steady_share = (study::estimated_seconds(steady, threads) - solve) / t_fixed;
    // Measured: 0.09-0.10 of the fixed-step point, and 0.05-0.07 with the
    // steady state (the solve left out here); the estimate may err above.
    EXPECT_GT(relaxation, 0.08) << threads << " threads";
    EXPECT_LT(relaxation, 0.2) << threads << " threads";
    EXPECT_GT(steady_share, 0.04) << threads << " threads";
    EXPECT_LT(steady_share, 0.1) << threads << " threads";
  }
  double previous = 0;
  for (const double tolerance : {1e-5, 1e-8, 1e-10, 1e-12}) {
    adaptive.solves.tolerance = tolerance;
    const double t = study::estimated_seconds(adaptive, 4);
    EXPECT_GT(t, previous) << "tolerance " << tolerance;
    previous = t;
  }
}

TEST(Schedule, AConvergenceCheckCountsBothRunsAndTheLargerMemory) {
  for (const std::int32_t nmax : {3, 8}) {
    const study::point plain = program_points(1, nmax).front();
    study::point checked = plain, deeper = plain;
    checked.solves.convergence_check = true;
    deeper.parameters.nmax = nmax + 1;
    // The deeper run makes no solve for the distance.
    EXPECT_EQ(study::estimated_seconds(checked, 2),
              study::estimated_seconds(plain, 2) + study::estimated_seconds(deeper, 2, nullptr, false));
    EXPECT_GT(study::estimated_seconds(checked, 2), study::estimated_seconds(plain, 2));
    const study::point_memory once = study::memory_parts(plain, 2), both = study::memory_parts(checked, 2);
    const std::uint64_t again = study::memory_parts(deeper, 2).run;
    EXPECT_GT(again, once.run);
    EXPECT_EQ(both.run, again);
    EXPECT_EQ(both.with_distance, std::max(once.with_distance, again));
    EXPECT_EQ(both.distance_solve, once.distance_solve);
  }
}

TEST(CorePool, NoCoreIsHeldTwiceAndAllComeBack) {
  study::core_pool pool({0, 2, 3, 5, 8, 9, 11});
  const auto a = pool.take(3);
  const auto b = pool.take(2);
  EXPECT_EQ(a, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(b, (std::vector<int>{5, 8}));
  pool.give(a);
  const auto c = pool.take(6);  // only five are free
  EXPECT_EQ(c, (std::vector<int>{0, 2, 3, 9, 11}));
  EXPECT_EQ(pool.free_count(), 0);
  EXPECT_TRUE(pool.take(1).empty());
  pool.give(b);
  pool.give(c);
  EXPECT_EQ(pool.take(7), (std::vector<int>{0, 2, 3, 5, 8, 9, 11}));
}

TEST(TeamScaling, NearbySizesShareTheirFigures) {
  study::team_scaling s;
  s.measured[1000] = {{1, 1e-4}, {4, 0.5e-4}};
  EXPECT_DOUBLE_EQ(s.speedup(4, 1900), 2.0);  // within a factor of 2
  EXPECT_DOUBLE_EQ(s.one_thread_step_seconds(1900), 1.9e-4);
  EXPECT_DOUBLE_EQ(s.speedup(4, 2100), study::fallback_speedup(4, 2100));
  EXPECT_EQ(s.one_thread_step_seconds(400), 0.0);
  EXPECT_TRUE(s.covers(501));
  EXPECT_FALSE(s.covers(499));
}

TEST(Schedule, TheMessageNamesEveryTeamInTurn) {
  struct row {
    std::vector<int> teams;
    const char* text;
  };
  const row rows[] = {
      {{}, ""},
      {{1}, " with 1 thread"},
      {{7, 7}, " with 7 threads each"},
      {{2, 2, 2, 15}, ": 3 with 2 threads each, then 1 with 15 threads"},
      {{1, 3, 3}, ": 1 with 1 thread, then 2 with 3 threads each"},
  };
  for (const row& r : rows) EXPECT_EQ(study::teams_text(r.teams), r.text);
}

namespace {

// A schedule of one thread per point on `cores` cores, the last points
// waiting for the whole machine (at most `tail` threads).
schedule one_thread_each(int cores, int points, bool tail_waits, int tail) {
  schedule k;
  k.cores = cores;
  k.team = 1;
  k.max_running = points;
  k.tail_waits = tail_waits;
  k.tail_limit = tail;
  return k;
}

}  // namespace

// The time left of a study in progress, from where its points stand: a
// running point counts with the rest of its plan.  (Planned again from
// nothing, the running points fell under the rule that the last points
// wait for the whole machine, and ran one after another: the example of
// 16 points said 2.6 min left where 23 s were.)
TEST(TimeLeft, RunningPointsCountWithTheRestOfTheirPlans) {
  const auto points = program_points(16, 10);
  const schedule k = one_thread_each(15, 16, true, 9);
  const double one = study::planned_seconds(points[0], 1, k);
  const double last = study::planned_seconds(points[15], 9, k);
  const double whole = study::simulated_seconds(pointers(points), k);
  ASSERT_NEAR(whole, one + last, 1e-9 * whole);  // fifteen at once, then the last on 9 threads

  study::study_progress p;
  p.waiting = pointers(points);
  EXPECT_NEAR(study::seconds_left(p, k), whole, 1e-9 * whole);
  // Fifteen have started, the last waits.
  p.waiting = {&points[15]};
  for (int i = 0; i < 15; ++i) p.running.push_back({&points[static_cast<std::size_t>(i)], 1, 0.0});
  EXPECT_NEAR(study::seconds_left(p, k), whole, 1e-9 * whole);
  for (auto& r : p.running) r.elapsed = 0.5 * one;
  EXPECT_NEAR(study::seconds_left(p, k), whole - 0.5 * one, 1e-9 * whole);
  // One has finished on time, the fourteen others are about to.
  p.running.erase(p.running.begin());
  for (auto& r : p.running) r.elapsed = 0.99 * one;
  p.finished_seconds = p.finished_planned = one;
  EXPECT_NEAR(study::seconds_left(p, k), 0.01 * one + last, 1e-9 * whole);
  // The same points planned from nothing would run one after another.
  study::study_progress from_nothing;
  for (const auto& r : p.running) from_nothing.waiting.push_back(r.p);
  from_nothing.waiting.push_back(&points[15]);
  EXPECT_GT(study::seconds_left(from_nothing, k), 5 * whole);
}

// The pace: the finished points' seconds over their plans; before any has
// finished, a running point that outlasts its plan slows the rest down.
TEST(TimeLeft, TheFinishedPointsSetThePace) {
  const auto points = program_points(2, 10);
  schedule k = one_thread_each(2, 2, false, 1);
  k.share_out = false;
  const double one = study::planned_seconds(points[0], 1, k);
  study::study_progress p;
  p.running = {{&points[0], 1, 0.5 * one}};
  p.waiting = {&points[1]};
  EXPECT_NEAR(study::seconds_left(p, k), one, 1e-9 * one);
  p.finished_seconds = 4.0;  // two finished points took twice their plans
  p.finished_planned = 2.0;
  EXPECT_DOUBLE_EQ(p.pace(k), 2.0);
  EXPECT_NEAR(study::seconds_left(p, k), 2 * one, 1e-9 * one);
  p.finished_seconds = p.finished_planned = 0;
  p.running[0].elapsed = 3 * one;  // nothing finished, one point at three times its plan
  EXPECT_DOUBLE_EQ(p.pace(k), 3.0);
  EXPECT_NEAR(study::seconds_left(p, k), 3 * one, 1e-9 * one);
}

// The figures' time: each kind of figure by the points it draws.
TEST(FigureEstimate, EveryKindGrowsWithThePoints) {
  struct row {
    const char* name;
    const char* text;  // the study file without its [scan]
    const char* scan2;  // a scan of two points
    const char* scan8;  // and of eight
  };
  const row rows[] = {
      {"study", "[parameters]\nnmax = 4\n", "[scan]\nbeta_hbar = [1.0, 2.0]\n",
       "[scan]\nbeta_hbar = [1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5]\n"},
      {"sequence", "[parameters]\nnmax = 4\n[sequence]\npreset = \"hahn_echo\"\n", "[scan]\ntau = [1.0, 2.0]\n",
       "[scan]\ntau = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]\n"},
      {"two_d",
       "[parameters]\nnmax = 4\nJmax = 0\ncoupling_transverse = 0.0\n[run]\nrelaxation_samples = 1\n"
       "[sequence]\npreset = \"two_d\"\nt1_points = 8\nt3_points = 8\nevery = 1.0\npad = 256\n",
       "[scan]\nt2 = [0.0, 5.0]\n", "[scan]\nt2 = [0.0, 5.0, 10.0, 15.0, 20.0, 25.0, 30.0, 35.0]\n"},
  };
  double per_point[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    const row& r = rows[i];
    const double two = study::estimated_figure_seconds(study::parse_study(std::string(r.text) + r.scan2, "two.toml"));
    const double eight =
        study::estimated_figure_seconds(study::parse_study(std::string(r.text) + r.scan8, "eight.toml"));
    EXPECT_GT(two, 0.0) << r.name;
    EXPECT_GT(eight, two) << r.name;
    per_point[i] = (eight - two) / 6;
  }
  // A two-dimensional point's heat maps of 256 x 256 spectra cost far more
  // than a point on the study's curves.
  EXPECT_GT(per_point[2], 10 * per_point[0]);
  // A scan of nmax adds its convergence figure.
  const double nmax = study::estimated_figure_seconds(study::parse_study("[scan]\nnmax = [4, 5]\n", "nmax.toml"));
  const double beta =
      study::estimated_figure_seconds(study::parse_study("[parameters]\nnmax = 4\n[scan]\nbeta_hbar = [1.0, 2.0]\n", "b.toml"));
  EXPECT_GT(nmax, beta);
}
