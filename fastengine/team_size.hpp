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
#pragma once

#include <vector>

namespace fastengine {

class team_size_policy {
 public:
  virtual ~team_size_policy() = default;
  // Team size to ask for in the next chunk.
  virtual int next() = 0;
  // The chunk ran with `team` threads (possibly fewer than asked for) and
  // took `seconds_per_step`.
  virtual void record(int team, double seconds_per_step) = 0;
};

class team_size_tuner final : public team_size_policy {
 public:
  explicit team_size_tuner(int max_threads);
  int next() override;
  void record(int team, double seconds_per_step) override;

  // Chunks between two trials of a neighbouring team size.
  static constexpr int probe_interval = 64;

 private:
  std::vector<int> sizes_;    // max, max/2, ..., 2, 1
  std::vector<double> time_;  // seconds per step measured for each size (smoothed)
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
