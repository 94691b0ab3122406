// How a study shares a machine: the machine, its pool of free cores, how
// fast a team of threads runs a point, what a point costs, and the choice
// of threads per point.  Pure computation: no process is started here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "study/study_file.hpp"

namespace study {

// How fast the engine runs on this machine by team size, per hierarchy
// size: the seconds of one Runge-Kutta step of `elements` elements with a
// team of `threads` (measured by the probe of team_probe.hpp).  A size
// without figures takes those of the nearest measured size within a factor
// of 2 (the step time scaled by the sizes' ratio); farther sizes follow the
// fallback rule below.
struct team_scaling {
  struct figure {
    int threads = 1;
    double step_seconds = 0;
  };
  std::map<std::int64_t, std::vector<figure>> measured;  // by elements; figures by threads, 1 first

  // Speed-up of `threads` against one thread on a hierarchy of `elements`:
  // the figures, linear in the team size between them and, beyond the
  // largest team measured, scaled as the fallback rule scales.
  double speedup(int threads, std::int64_t elements) const;
  // One step with one thread; 0 where no figures apply.
  double one_thread_step_seconds(std::int64_t elements) const;
  // Whether figures apply to `elements`.
  bool covers(std::int64_t elements) const { return nearest(elements) != measured.end(); }

 private:
  std::map<std::int64_t, std::vector<figure>>::const_iterator nearest(std::int64_t elements) const;
};

// The rule where nothing was measured: u / (1 + 0.16 (u - 1)) with u the
// team size, but no more than one thread per 200 elements (a team meets
// after every stage of every step, and on the development machine 15
// threads ran the program's hierarchy 4.6 times as fast as one: 0.16 is
// that figure's cost of a meeting per extra thread).
double fallback_speedup(int threads, std::int64_t elements);

struct machine {
  int cores = 1;              // cores this process may run on
  std::uint64_t memory = 0;   // bytes of memory this process may use (0: unknown)
  std::vector<int> cpus;      // their numbers (empty: unknown)
  team_scaling scaling;       // how teams of threads run here
};
// The cores and memory of this machine (the physical memory, or less under
// an address-space limit), with no team figures yet.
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
// stage of every step, so a small team does the most work per core (see
// team_scaling), and a point that shares the machine with others runs
// about 15 % slower than alone (seven points of two threads took 31 s
// each where one alone took 27 s).  The rule:
//  - a point starts with `team` threads while more points wait than fit
//    into the free cores at that size;
//  - the last points of a study share out the free cores evenly (each gets
//    free cores / points left, but no more than the team that runs
//    fastest on this machine), either at once or, with `tail_waits`, once
//    every other point has finished, so that a last point alone gets the
//    whole machine;
//  - `team` and `tail_waits` are those whose simulated schedule of all
//    points (durations from the estimate below) finishes first;
//  - at most `max_running` at once, so that the largest point times that
//    number fits into the usable memory (memory_estimate.hpp).
// Options fix the team (--threads) or the number at once (--concurrent);
// more threads than cores in all are refused (throws study_error).
struct schedule {
  int cores = 1;
  int team = 1;
  int max_running = 1;
  bool share_out = true;   // false when an option fixed the sizes
  bool tail_waits = false; // the last points wait for the machine to empty
  int tail_limit = 1 << 30; // the last points get no more threads than this: the
                            // fastest team on the largest hierarchy
  double seconds = 0;      // the simulated time of the whole study
  const team_scaling* scaling = nullptr;  // the machine's; null: the fallback rule
  std::uint64_t memory = 0; // the machine's (0: unknown): which points leave out the
                            // solve for equilibrium_distance (memory_estimate.hpp)
};
schedule choose_schedule(const std::vector<const point*>& points, const machine& m,
                         int concurrent_option, int threads_option);

// The most points of schedule k that run at once.
int points_at_once(const schedule& k);

// Threads for the next point to start, given the free cores and the points
// waiting and running; 0: wait for a point to finish.
int threads_for_launch(const schedule& k, int free_cores, std::size_t waiting, std::size_t running);

// How much slower a point runs beside others than alone.
inline constexpr double crowded_machine_factor = 1.15;

// The share of the fixed step's time that the error-controlled integrator
// takes for the relaxation (relaxation = true) or for the decay and pulse
// sequences of point p, at p's tolerance.
double adaptive_time_fraction(const point& p, bool relaxation);

// Rough wall time of one point with `threads` threads, in seconds: its
// Runge-Kutta steps (by the machine's figures where `scaling` has them;
// for an adaptive point at adaptive_time_fraction of theirs),
// and with the direct solves the steady-state solve (a relaxation point's
// for equilibrium_distance unless `distance_solve` is false: it does not
// fit) and the resolvent's frequencies (see point_cost_bench).
// With convergence_check: the point and the same point one level deeper.
double estimated_seconds(const point& p, int threads, const team_scaling* scaling = nullptr,
                         bool distance_solve = true);

// The estimate of point p with `threads` threads as schedule k plans it:
// estimated_seconds (without the solve for equilibrium_distance where it
// does not fit k's memory), crowded_machine_factor times that beside other
// points.
double planned_seconds(const point& p, int threads, const schedule& k);
// Whether point p makes the solve for equilibrium_distance under schedule k.
bool makes_distance_solve(const point& p, const schedule& k);

// The simulated wall time of running `points` by schedule k.
double simulated_seconds(const std::vector<const point*>& points, const schedule& k);

// A study in progress: the points running (with their threads and the
// seconds they have run), those waiting, and the points finished so far
// (their seconds taken and planned, by planned_seconds).
struct study_progress {
  struct running_point {
    const point* p = nullptr;
    int threads = 1;
    double elapsed = 0;
  };
  std::vector<running_point> running;
  std::vector<const point*> waiting;
  double finished_seconds = 0, finished_planned = 0;

  // How much slower than planned the points run here: the finished points'
  // seconds over their plans (weighted by their plans); before any has
  // finished, no faster than the running points have shown by outlasting
  // their plans, and no faster than planned.
  double pace(const schedule& k) const;
};
// The simulated wall time left: each running point ends after the rest of
// its plan, waiting ones start as schedule k starts them, every plan times
// the pace (never below zero; a point that has outlasted it ends now).
double seconds_left(const study_progress& progress, const schedule& k);

// Rough wall time of drawing the figures of study s (plots/, the command
// that write_summary chooses for the study): the start of Python with
// matplotlib, and each figure by its kind and the points it draws.
double estimated_figure_seconds(const study_definition& s);
// The threads of each point in the order they start, by that simulation.
std::vector<int> planned_teams(const std::vector<const point*>& points, const schedule& k);
// Those teams for a message: " with 2 threads each", or ": 7 with 2
// threads each, then 1 with 15 threads" (empty for no teams).
std::string teams_text(const std::vector<int>& teams);

// A duration for the messages: "12 s", "3.5 min", "1.2 h".
std::string duration_text(double seconds);

}  // namespace study
