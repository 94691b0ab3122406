// A whole study on this machine: several points at once, each in its own
// process with its own thread team, never more threads than cores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/study_file.hpp"

namespace study {

struct machine {
  int cores = 1;              // cores this process may run on
  std::uint64_t memory = 0;   // bytes of physical memory
  std::vector<int> cpus;      // their numbers (empty: unknown)
};
machine this_machine();

// The cores not taken by a running point.  Each point process is bound to
// the cores it was given, so that its threads stay where their data are
// cached and points never compete for a core (on the development machine a
// study of points with three threads each ran 15 % faster bound than
// left to the scheduler).
class core_pool {
 public:
  explicit core_pool(std::vector<int> cpus) : free_(std::move(cpus)) {}
  // The `n` lowest free cores, taken out of the pool; fewer when fewer are free.
  std::vector<int> take(int n);
  void give(const std::vector<int>& cpus);
  int free_count() const { return static_cast<int>(free_.size()); }

 private:
  std::vector<int> free_;  // sorted
};

// How many threads each point gets.  A point's threads meet after every
// stage of every step, so a small team does the most work per core (whole
// runs of the program's hierarchy on the development machine, each alone:
// 51 s with 1 thread, 27 s with 2, 22.7 s with 3, 15.7 s with 5, 11 s with
// 15; see team_speedup), and a point that shares the machine with others
// runs about 15 % slower than alone (seven points of two threads took 31 s
// each).  The rule:
//  - a point starts with `team` threads while more points wait than fit
//    into the free cores at that size;
//  - the last points of a study share out the free cores evenly (each gets
//    free cores / points left), either at once or, with `tail_waits`, once
//    every other point has finished, so that a last point alone gets the
//    whole machine;
//  - `team` and `tail_waits` are those whose simulated schedule of all
//    points (durations from the estimate below) finishes first;
//  - at most `max_running` at once, so that the largest point times that
//    number fits into 80 % of the memory.
// Options fix the team (--threads) or the number at once (--concurrent);
// more threads than cores in all are refused (throws study_error).
struct schedule {
  int cores = 1;
  int team = 1;
  int max_running = 1;
  bool share_out = true;   // false when an option fixed the sizes
  bool tail_waits = false; // the last points wait for the machine to empty
  double seconds = 0;      // the simulated time of the whole study
};
// How the last points of schedule k start, for the messages ("" when an
// option fixed the sizes).
std::string tail_note(const schedule& k);
schedule choose_schedule(const std::vector<const point*>& points, const machine& m,
                         int concurrent_option, int threads_option);

// Threads for the next point to start, given the free cores and the points
// waiting and running; 0: wait for a point to finish.
int threads_for_launch(const schedule& k, int free_cores, std::size_t waiting, std::size_t running);

// Speed-up of a team of `threads` on a hierarchy of `elements` elements,
// against one thread: the measured whole runs above, interpolated, with
// t / (1 + 0.16 (t - 1)) beyond 15 threads, and no faster than one thread
// per 200 elements.
double team_speedup(int threads, double elements);

// How much slower a point runs beside others than alone.
inline constexpr double crowded_machine_factor = 1.15;

// Rough wall time of one point with `threads` threads, in seconds.
double estimated_seconds(const point& p, int threads);

// The simulated wall time of running `points` by schedule k.
double simulated_seconds(const std::vector<const point*>& points, const schedule& k);

struct run_options {
  int concurrent = 0;       // 0: by the rule
  int threads = 0;          // 0: by the rule
  std::string executable;   // this program, to start the point processes
  std::string plot_command; // draws the figures; empty: none
};

// Runs every point that is not complete, then writes the summary and the
// figures.  Progress goes to the error stream.  Returns the exit status: 0
// when every point is complete, 1 otherwise.
int run_study(const study_definition& s, const std::string& dir, const run_options& options);

}  // namespace study
