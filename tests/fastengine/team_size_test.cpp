#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <memory>
#include <vector>

#include "evolution/fpmode.hpp"
#include "tests/fastengine/engine_fixture.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "fastengine/team_size.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using fastengine::team_size_tuner;

// Drives the tuner with a model of the machine: seconds per step as a
// function of the team size and the chunk number.  Returns the team sizes
// asked for, chunk by chunk.
std::vector<int> drive(team_size_tuner& tuner, int chunks,
                       const std::function<double(int team, int chunk)>& machine) {
  std::vector<int> asked;
  for (int c = 0; c < chunks; ++c) {
    const int team = tuner.next();
    asked.push_back(team);
    tuner.record(team, machine(team, c));
  }
  return asked;
}

int count_other_than(const std::vector<int>& asked, int from, int to, int size) {
  int n = 0;
  for (int c = from; c < to; ++c) n += asked[c] != size;
  return n;
}

// Idle machine: a team of 16 is fastest; only the occasional trial uses less.
TEST(TeamSizeTuner, KeepsTheFullTeamOnAnIdleMachine) {
  team_size_tuner tuner(16);
  const auto asked = drive(tuner, 2000, [](int team, int) { return 1.0 / team; });
  // One chunk at each of 1, 2, 4, 8, 16 first, then the occasional trial.
  EXPECT_EQ(asked[0], 1);
  EXPECT_EQ(asked[4], 16);
  EXPECT_LE(count_other_than(asked, 5, 2000, 16), 2000 / team_size_tuner::probe_interval + 1);
}

// Fifteen cores of which thirteen are taken by other processes: a team of
// two runs at full speed, larger ones are held up by preempted members.  The
// tuner must settle on two (which halving 15 would never reach), and its
// scans must not try the large, very slow teams.
TEST(TeamSizeTuner, FindsTheTwoFreeCoresOfAnOddMachine) {
  team_size_tuner tuner(15);
  const auto asked = drive(tuner, 1000, [](int team, int) {
    return team <= 2 ? 1.0 / team : 0.5 * team;
  });
  EXPECT_LE(count_other_than(asked, 3, 1000, 2), 1000 / team_size_tuner::probe_interval + 1);
  for (const int t : asked) EXPECT_LE(t, 3);
}

// Other processes take the cores: teams larger than 2 are held up by
// preempted members and become far slower.  The tuner must find 2 soon
// after the load starts and return to 16 after it ends.
TEST(TeamSizeTuner, FollowsLoadDownAndBackUp) {
  team_size_tuner tuner(16);
  const auto loaded = [](int c) { return c >= 100 && c < 1100; };
  const auto asked = drive(tuner, 1600, [&](int team, int c) {
    const double t = 1.0 / team;
    return loaded(c) && team > 2 ? 50.0 * t : (loaded(c) ? 2.0 * t : t);
  });
  EXPECT_LE(count_other_than(asked, 5, 100, 16), 100 / team_size_tuner::probe_interval + 1);
  // Down to 2 within a few chunks of the load's start, and mostly 2 after.
  EXPECT_LE(count_other_than(asked, 100, 1100, 2), 10 + 1000 / team_size_tuner::probe_interval);
  for (int c = 110; c < 120; ++c) EXPECT_EQ(asked[c], 2) << c;
  // Back to the full team within a few trial intervals after the load ends.
  EXPECT_LE(count_other_than(asked, 1100 + 4 * team_size_tuner::probe_interval, 1600, 16),
            500 / team_size_tuner::probe_interval + 1);
}

TEST(TeamSizeTuner, OneThreadHasNothingToChoose) {
  team_size_tuner tuner(1);
  const auto asked = drive(tuner, 200, [](int, int c) { return c > 50 ? 10.0 : 1.0; });
  for (const int t : asked) EXPECT_EQ(t, 1);
}

// A policy that changes the team size at every chunk: the engine's chunks
// continue one another whatever the team.
class cycling_policy final : public fastengine::team_size_policy {
 public:
  explicit cycling_policy(std::vector<int> sizes) : sizes_(std::move(sizes)) {}
  int next() override { return sizes_[i_++ % sizes_.size()]; }
  void record(int team, double) override { used.push_back(team); }
  std::vector<int> used;

 private:
  std::vector<int> sizes_;
  std::size_t i_ = 0;
};

TEST(FastEngineChunks, TeamSizeMayChangeBetweenChunks) {
  evolution::set_flush_to_zero_mode();
  const int all = omp_get_max_threads();
  const auto h = test_support::build(3, 5);
  const std::int32_t n = h->table.n_regular;
  const std::int32_t steps = 4 * fastengine::rk4_propagator::chunk_steps + 37;

  evolution::hierarchy_state reference = test_support::random_state(n, 41);
  std::int32_t a = 0;
  fastengine_test::reference_engine(h->system())->advance(reference, steps, a);

  auto policy = std::make_unique<cycling_policy>(std::vector<int>{1, 3, all, 2});
  cycling_policy& seen = *policy;
  fastengine::rk4_propagator fast(h->system(), all, std::move(policy),
                                  fastengine::best_instruction_set());
  evolution::hierarchy_state state = test_support::random_state(n, 41);
  std::int32_t b = 0;
  fast.advance(state, steps, b);

  EXPECT_EQ(a, b);
  EXPECT_EQ(seen.used.size(), 5u);  // four full chunks and the rest
  EXPECT_TRUE(test_support::same_values(reference, state));
}

}  // namespace
