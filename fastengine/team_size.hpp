// How many threads work on the next chunk of Runge-Kutta steps.
//
// The threads of a team meet after every stage, so a team member that the
// operating system preempts in favour of another busy process holds up its
// neighbours until it runs again.  On a machine whose cores are taken by
// other work, a smaller team is then faster than the full one: the fastest
// team is about as large as the number of cores that are free.  The tuner
// tries the team sizes 1, 2, ..., max/4, max/2, max for one chunk each, from
// the smallest up, as long as each is clearly faster than the smaller ones
// (on a busy machine the large teams are many times slower, and a chunk of
// them would cost more than the tuning gains), and keeps the fastest.  It tries a
// neighbouring size now and then, and scans again when the current size
// becomes much slower or faster.  The results do not depend on the team
// size, only the speed does.
//
// Where the system tells how long the members waited for a core while
// ready to run (teamsync/run_delay.hpp), the tuner also counts the cores a
// team actually got: its size less the share of the time its members were
// preempted.  A larger team is taken only when it got clearly more cores
// than the smaller one, not merely when one chunk of it happened to run
// faster; and while the current team's members are preempted for a good
// part of the time (the machine has no free core), only smaller teams are
// tried.
#pragma once

#include <vector>

namespace fastengine {

// What one chunk measured.
struct team_measurement {
  int team = 1;  // the threads that took part (possibly fewer than asked for)
  double seconds_per_step = 0;
  // The share (0 .. 1) of the team's time that its members were ready to
  // run but kept off a core by other work; negative where unknown.
  double preempted = -1;
};

class team_size_policy {
 public:
  virtual ~team_size_policy() = default;
  // Team size to ask for in the next chunk.
  virtual int next() = 0;
  // What the chunk asked for by the last next() measured.
  virtual void record(const team_measurement& m) = 0;
};

class team_size_tuner final : public team_size_policy {
 public:
  explicit team_size_tuner(int max_threads);
  int next() override;
  void record(const team_measurement& m) override;

  // Chunks between two trials of a neighbouring team size.
  static constexpr int probe_interval = 64;
  // Members preempted for more than this share of the time: the machine has
  // no free core for a larger team.
  static constexpr double crowded = 0.25;

 private:
  std::vector<int> sizes_;    // max, max/2, ..., 2, 1
  std::vector<double> time_;  // seconds per step measured for each size (smoothed)
  std::vector<double> cores_; // the cores each size got: its size less its preempted share
  double preempted_ = 0;      // the current size's preempted share (smoothed)
  bool more_cores(int larger, int smaller) const;
  int current_ = 0;
  int scan_ = -1;             // >= 0: trying the sizes in turn, this index next
  void start_scan();
  void end_scan();
  int trial_ = -1;            // index tried in this chunk, or -1
  int since_trial_ = 0;
  bool try_smaller_next_ = true;
  double reference_ = 0;      // the current size's time when it was chosen
};

}  // namespace fastengine
