// The team figures of the machine at hand (probe and cache), the schedule
// that they choose, and the time estimate of a point's direct solves.
#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "direct/solve.hpp"
#include "driver/run.hpp"
#include "evolution/fpmode.hpp"
#include "hierarchy/hierarchy.hpp"
#include "hierarchy/hierarchy_size.hpp"
#include "model/setup.hpp"
#include "study/team_probe.hpp"

namespace {

using figure = study::team_scaling::figure;

TEST(TeamCache, ReadsBackItsOwnLinesForThisMachineOnly) {
  const std::vector<figure> a{{1, 2e-4}, {2, 1.1e-4}, {4, 0.7e-4}};
  const std::vector<figure> b{{1, 3.5e-6}, {2, 5e-6}};
  std::string text = study::updated_team_cache("", "node1", 4, 3060, a);
  text = study::updated_team_cache(text, "node1", 4, 35, b);
  text = study::updated_team_cache(text, "node2", 4, 3060, b);
  // Damaged lines and lines of other machines are left out.
  text += "node1 4 715 1:abc 2:1e-5\nnode1 4 126 2:1e-5 4:1e-5\nnode1\n";
  const study::team_scaling s = study::read_team_cache(text, "node1", 4);
  ASSERT_EQ(s.measured.size(), 2u);
  ASSERT_EQ(s.measured.at(3060).size(), 3u);
  EXPECT_EQ(s.measured.at(3060)[2].threads, 4);
  EXPECT_EQ(s.measured.at(3060)[2].step_seconds, 0.7e-4);  // shortest text reads back exactly
  EXPECT_EQ(s.measured.at(35)[1].step_seconds, 5e-6);
  EXPECT_TRUE(study::read_team_cache(text, "node1", 8).measured.empty());
  // A new measurement replaces the old line.
  text = study::updated_team_cache(text, "node1", 4, 35, a);
  EXPECT_EQ(study::read_team_cache(text, "node1", 4).measured.at(35).size(), 3u);
}

// Studies running side by side each keep what they measured: a study that
// read the cache before another added its size does not write that size
// away, and many keeping at once lose nothing.
TEST(TeamCache, StudiesSideBySideKeepEachOthersSizes) {
  char folder[] = "/tmp/team_cache_test_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/heom_study/team_speeds.txt";
  const std::vector<figure> a{{1, 2e-4}, {2, 1.1e-4}};
  // Another study keeps size 1365 after this one read the (empty) cache.
  ASSERT_TRUE(study::keep_in_team_cache(path, "node1", 4, {{1365, a}}));
  ASSERT_TRUE(study::keep_in_team_cache(path, "node1", 4, {{70, a}}));
  std::vector<std::thread> side_by_side;
  for (int k = 0; k < 8; ++k)
    side_by_side.emplace_back([&, k] { study::keep_in_team_cache(path, "node1", 4, {{100 + k, a}}); });
  for (std::thread& t : side_by_side) t.join();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const study::team_scaling s = study::read_team_cache(text, "node1", 4);
  EXPECT_EQ(s.measured.size(), 10u) << text;
  EXPECT_EQ(s.measured.count(1365), 1u) << text;
  std::filesystem::remove_all(folder);
}

TEST(TeamScaling, InterpolatesTheFiguresAndFallsBackWithout) {
  study::team_scaling s;
  s.measured[3060] = {{1, 4.0}, {2, 2.5}, {4, 1.0}};
  EXPECT_DOUBLE_EQ(s.speedup(1, 3060), 1.0);
  EXPECT_DOUBLE_EQ(s.speedup(2, 3060), 1.6);
  EXPECT_DOUBLE_EQ(s.speedup(3, 3060), 2.8);  // halfway from 1.6 to 4
  EXPECT_DOUBLE_EQ(s.speedup(8, 3060), 4.0 * study::fallback_speedup(8, 1 << 20) / study::fallback_speedup(4, 1 << 20));
  EXPECT_EQ(s.one_thread_step_seconds(3060), 4.0);
  EXPECT_EQ(s.one_thread_step_seconds(35), 0.0);
  EXPECT_DOUBLE_EQ(s.speedup(5, 35), study::fallback_speedup(5, 35));
  // The fallback: no more than one useful thread per 200 elements, and
  // each extra thread worth less than the one before.
  EXPECT_DOUBLE_EQ(study::fallback_speedup(8, 400), study::fallback_speedup(2, 400));
  for (int t = 1; t < 64; ++t) {
    const double gain = study::fallback_speedup(t + 1, 1 << 20) - study::fallback_speedup(t, 1 << 20);
    EXPECT_GT(gain, 0);
    EXPECT_LT(gain, 1);
  }
}

std::vector<study::point> points_of_depth(int n, std::int32_t nmax) {
  std::vector<study::point> points(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    points[static_cast<std::size_t>(i)].number = i;
    points[static_cast<std::size_t>(i)].parameters.nmax = nmax;
  }
  return points;
}

TEST(TeamScaling, TheMachinesFiguresChooseTheThreads) {
  // Two machines of 8 cores, one where teams gain nothing, one where they
  // scale perfectly: two points get one thread each on the first; on the
  // second each gets the whole machine in turn (a point beside another runs
  // slower than alone).
  const auto points = points_of_depth(2, 15);
  const std::int64_t elements = hierarchy::size_of(3, 15).regular;
  std::vector<const study::point*> all{&points[0], &points[1]};
  study::machine flat{8, 1ull << 34, {}, {}};
  study::machine scaling = flat;
  for (const int t : study::probe_team_sizes(8)) {
    flat.scaling.measured[elements].push_back({t, 1e-4});
    scaling.scaling.measured[elements].push_back({t, 1e-4 / t});
  }
  EXPECT_EQ(study::planned_teams(all, study::choose_schedule(all, flat, 0, 0)), (std::vector<int>{1, 1}));
  EXPECT_EQ(study::planned_teams(all, study::choose_schedule(all, scaling, 0, 0)), (std::vector<int>{8, 8}));
}

TEST(TeamProbe, MeasuresEveryTeamSizeOnAPointsHierarchy) {
  EXPECT_EQ(study::probe_team_sizes(1), (std::vector<int>{1}));
  EXPECT_EQ(study::probe_team_sizes(15), (std::vector<int>{1, 2, 3, 4, 6, 9, 13, 15}));
  model::fixed_parameters p;
  p.nmax = 6;
  std::string error;
  const auto figures = study::probe_team_speeds(p, {1, 2}, {}, 0.01, error);
  ASSERT_EQ(figures.size(), 2u) << error;
  EXPECT_EQ(figures[0].threads, 1);
  EXPECT_EQ(figures[1].threads, 2);
  EXPECT_GT(figures[0].step_seconds, 0);
  EXPECT_GT(figures[1].step_seconds, 0);
  // A probe that ends before its report (here on a hierarchy too large to
  // count, by a signal in the child; the caller goes on): no figures, and why.
  p.nmax = 1 << 20;
  p.Jmax = 1 << 20;
  EXPECT_TRUE(study::probe_team_speeds(p, {1}, {}, 0.01, error).empty());
  EXPECT_NE(error, "");
  std::printf("a probe that cannot run: %s\n", error.c_str());
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(PointEstimate, CoversTheDirectSolves) {
  // What a point's steady-state solve and 32 resolvent frequencies cost on
  // this machine, in processor time of this thread (not wall time: the
  // machine may be busy), against what the estimate adds for them.  The
  // estimate is a fit on another machine: within a factor of 3 either way.
  evolution::set_flush_to_zero_mode();
  study::point p;
  p.parameters.nmax = 10;
  p.solves.resolvent = true;
  p.solves.spectrum_omega.start = 0.2;
  p.solves.spectrum_omega.stop = 3.0;
  p.solves.spectrum_omega.count = 32;
  model::model_parameters params;
  static_cast<model::fixed_parameters&>(params) = p.parameters;
  model::derive_constants(params);
  const model::liouville_operators ops = model::build_operators(params);
  const hierarchy::hierarchy_table table =
      hierarchy::build_hierarchy(params, hierarchy::count_hierarchy(params.Jmax, params.nmax));
  const evolution::hierarchy_system system{params, ops, table};
  const double t0 = cpu_seconds();
  const evolution::hierarchy_state rho = direct::steady_state(system);
  evolution::hierarchy_state pulsed(table.n_regular);
  driver::apply_pulse(ops, rho, pulsed);
  const auto F = direct::resolvent_spectrum(system, pulsed, p.solves.omegas(), 1);
  const double measured = cpu_seconds() - t0;
  ASSERT_EQ(F.size(), 32u);

  study::point plain = p;
  plain.solves = {};
  plain.lengths.relaxation_samples = 0;
  plain.lengths.fid_points = 0;
  study::point solved = p;
  solved.lengths = plain.lengths;
  const double solves = study::estimated_seconds(solved, 1) - study::estimated_seconds(plain, 1);
  std::printf("direct solves of a point of %d elements: %.3f s of processor time, estimated %.3f s\n",
              table.n_regular + 1, measured, solves);
  EXPECT_GT(solves, measured / 3) << "measured " << measured << " s";
  EXPECT_LT(solves, measured * 3) << "measured " << measured << " s";
}

}  // namespace

// The sizes a run measures before its points, which the plan counts: the
// largest first, each covering the sizes within a factor of 2, none that
// the cache has, none of [[bath]] tables.
TEST(TeamProbe, ThePlanCountsTheSizesARunMeasures) {
  const study::study_definition s =
      study::parse_study("[parameters]\nJmax = 3\n[scan]\nnmax = [4, 5, 8, 9, 15]\n", "sizes.toml");
  std::vector<const study::point*> all;
  for (const study::point& p : s.points) all.push_back(&p);
  // Elements 35, 70, 330, 495, 3060: 3060 alone, then 495 with 330, then 70 with 35.
  const auto probed = study::points_to_probe(all, {});
  ASSERT_EQ(probed.size(), 3u);
  EXPECT_EQ(probed[0]->parameters.nmax, 15);
  EXPECT_EQ(probed[1]->parameters.nmax, 9);
  EXPECT_EQ(probed[2]->parameters.nmax, 5);
  study::team_scaling known;
  known.measured[study::elements_of(s.points[3])] = {{1, 1e-4}};
  EXPECT_EQ(study::points_to_probe(all, known).size(), 2u);
  EXPECT_GT(study::probe_seconds(2, 15), study::probe_seconds(1, 15));
  EXPECT_EQ(study::probe_seconds(0, 15), 0.0);
  const study::study_definition baths = study::parse_study(
      "[parameters]\nnmax = 4\n[[bath]]\ntype = \"drude\"\ncoupling = { z = 1.0 }\ngamma = 0.5\n"
      "terms = 1\n[scan]\nbath1.lambda = [0.1, 0.2]\n",
      "baths.toml");
  EXPECT_TRUE(study::points_to_probe({&baths.points[0], &baths.points[1]}, {}).empty());
}
