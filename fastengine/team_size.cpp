#include "fastengine/team_size.hpp"

namespace fastengine {

namespace {
// A trial size replaces the current one only when clearly faster, so that
// measurement noise does not make the team size wander.
constexpr double switch_gain = 0.9;
// All sizes are tried again when the current one has become this much
// slower or faster than it was (another process has started or stopped
// competing for the cores).
constexpr double change = 1.5;
constexpr double smoothing = 0.3;
}  // namespace

team_size_tuner::team_size_tuner(int max_threads) {
  for (int s = max_threads < 1 ? 1 : max_threads;; s /= 2) {
    // Two is always among them: it is the team of a machine with two free
    // cores, which halving an odd maximum would skip (15, 7, 3, 1).
    if (s == 1 && !sizes_.empty() && sizes_.back() > 2) sizes_.push_back(2);
    sizes_.push_back(s);
    if (s == 1) break;
  }
  time_.assign(sizes_.size(), 0.0);
  start_scan();
}

void team_size_tuner::start_scan() {
  const int n = static_cast<int>(sizes_.size());
  scan_ = n > 1 ? n - 1 : -1;  // from the smallest team up
  if (scan_ >= 0) time_.assign(sizes_.size(), 0.0);
}

void team_size_tuner::end_scan() {
  scan_ = -1;
  current_ = static_cast<int>(sizes_.size()) - 1;
  for (int i = 0; i < static_cast<int>(sizes_.size()); ++i)
    if (time_[i] > 0 && (time_[current_] <= 0 || time_[i] < time_[current_])) current_ = i;
  reference_ = time_[current_];
  since_trial_ = 0;
}

int team_size_tuner::next() {
  const int n = static_cast<int>(sizes_.size());
  trial_ = -1;
  if (scan_ >= 0) return sizes_[scan_];
  if (n > 1 && since_trial_ >= probe_interval) {
    // A neighbouring size, alternately smaller and larger.
    const bool can_shrink = current_ + 1 < n;
    const bool can_grow = current_ > 0;
    trial_ = can_shrink && (try_smaller_next_ || !can_grow) ? current_ + 1 : current_ - 1;
    try_smaller_next_ = !try_smaller_next_;
    since_trial_ = 0;
    return sizes_[trial_];
  }
  return sizes_[current_];
}

void team_size_tuner::record(int team, double seconds_per_step) {
  // The runtime may have given fewer threads than asked for: book the time
  // under the size that was actually used, if it is one of ours.
  int index = -1;
  for (int i = 0; i < static_cast<int>(sizes_.size()); ++i)
    if (sizes_[i] == team) index = i;

  if (scan_ >= 0) {
    // One chunk at each size from the smallest up, as long as each is
    // clearly faster than every smaller one; then the fastest.
    bool gained = true;
    if (index >= 0) {
      time_[index] = seconds_per_step;
      for (int i = index + 1; i < static_cast<int>(sizes_.size()); ++i)
        if (time_[i] > 0 && seconds_per_step >= switch_gain * time_[i]) gained = false;
    }
    if (--scan_ < 0 || !gained) end_scan();
    return;
  }
  if (index < 0) return;

  if (index == trial_ && index != current_) {
    if (seconds_per_step < switch_gain * time_[current_]) {
      current_ = index;
      time_[current_] = seconds_per_step;
      reference_ = seconds_per_step;
    }
    trial_ = -1;
    return;
  }
  double& t = time_[index];
  t = (1.0 - smoothing) * t + smoothing * seconds_per_step;
  ++since_trial_;
  if (index == current_ && (t > change * reference_ || t * change < reference_))
    start_scan();  // the machine has changed: try the sizes again
}

}  // namespace fastengine
