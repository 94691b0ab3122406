#include "study/schedule.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "direct/solve.hpp"
#include "driver/two_d.hpp"
#include "study/memory_estimate.hpp"
#include "study/nlevel_point.hpp"

namespace study {

namespace {

// One thread's time per element and Runge-Kutta stage where the machine
// has no figures: the development machine's, with some margin for a full
// machine.
constexpr double seconds_per_element_stage = 25e-9;

// The direct solves on one thread, as power laws of the number of elements
// E fitted to point_cost_bench on the development machine (15 cores, the
// bench on one of them beside other work, load average 21; E = 35 ... 8855,
// nmax 4 ... 20 at Jmax = 3; each fit within 0.77 ... 1.33 of the
// measurements): t = a E^b seconds.  Every
// point runs the steady-state solve (a steady-state point for its
// equilibrium, a relaxation point for its distance from it); a point with
// the resolvent spectrum solves at each of its frequencies.
constexpr double steady_state_a = 4.363e-6, steady_state_b = 1.349;
constexpr double frequency_a = 4.2e-6, frequency_b = 1.300;

// The fallback's cost of a team meeting per extra thread.
constexpr double meeting_cost = 0.16;

double fallback_shape(double t) { return t / (1.0 + meeting_cost * (t - 1.0)); }

// The team size that does useful work on a hierarchy of `elements`.
double useful_threads(int threads, std::int64_t elements) {
  return std::max(1.0, std::min<double>(threads, static_cast<double>(elements) / 200.0));
}

}  // namespace

double fallback_speedup(int threads, std::int64_t elements) {
  return fallback_shape(useful_threads(threads, elements));
}

std::map<std::int64_t, std::vector<team_scaling::figure>>::const_iterator team_scaling::nearest(
    std::int64_t elements) const {
  auto best = measured.end();
  double distance = std::log(2.0) * 1.000001;  // within a factor of 2
  for (auto it = measured.begin(); it != measured.end(); ++it) {
    if (it->second.empty() || it->second.front().threads != 1 || !(it->second.front().step_seconds > 0)) continue;
    const double d = std::abs(std::log(static_cast<double>(it->first) / static_cast<double>(std::max<std::int64_t>(elements, 1))));
    if (d <= distance) {
      distance = d;
      best = it;
    }
  }
  return best;
}

double team_scaling::speedup(int threads, std::int64_t elements) const {
  const auto it = nearest(elements);
  if (it == measured.end()) return fallback_speedup(threads, elements);
  const std::vector<figure>& f = it->second;
  const double one = f.front().step_seconds;
  const auto at = [&](std::size_t i) { return one / f[i].step_seconds; };
  const double t = std::max(1, threads);
  if (t >= f.back().threads)
    return at(f.size() - 1) * fallback_shape(t) / fallback_shape(f.back().threads);
  std::size_t i = 1;
  while (f[i].threads < t) ++i;
  const double t0 = f[i - 1].threads, t1 = f[i].threads;
  return at(i - 1) + (at(i) - at(i - 1)) * (t - t0) / (t1 - t0);
}

double team_scaling::one_thread_step_seconds(std::int64_t elements) const {
  const auto it = nearest(elements);
  if (it == measured.end()) return 0;
  return it->second.front().step_seconds * static_cast<double>(elements) / static_cast<double>(it->first);
}

machine this_machine() {
  machine m;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) m.cpus.push_back(c);
    m.cores = CPU_COUNT(&set);
  }
  if (m.cores < 1) m.cores = 1;
  // The physical memory, or less under an address-space limit.
  m.memory = driver::available_bytes();
  if (m.memory == ~std::uint64_t{0}) m.memory = 0;  // unknown
  return m;
}

std::vector<int> core_pool::take(int n) {
  const auto count = static_cast<std::size_t>(std::clamp(n, 0, free_count()));
  std::vector<int> taken(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(count));
  free_.erase(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

void core_pool::give(const std::vector<int>& cpus) {
  free_.insert(free_.end(), cpus.begin(), cpus.end());
  std::sort(free_.begin(), free_.end());
  free_.erase(std::unique(free_.begin(), free_.end()), free_.end());
}

int points_at_once(const schedule& k) { return std::min(k.max_running, std::max(1, k.cores / k.team)); }

double adaptive_time_fraction(const point& p, bool relaxation) {
  // The program's point at tolerance 1e-8 (bench/adaptive_points.sh, 15
  // and 2 cores): the relaxation took about 0.07 of the fixed step's time,
  // the decay after the pulse 0.15 to 0.2; rounded up, since a busy machine
  // slows the adaptive form's team more than the fixed step's.  The steps
  // grow as tolerance^(-1/5) until the stability of the couplings bounds
  // them (at 1e-6 the point took 0.7 of its time at 1e-8).
  const double at_1e8 = relaxation ? 0.1 : 0.25;
  return at_1e8 * std::max(0.7, std::pow(1e-8 / p.solves.tolerance, 0.2));
}

double estimated_seconds(const point& p, int threads, const team_scaling* scaling, bool distance_solve) {
  if (p.system) return nlevel_estimated_seconds(p);  // one thread, whatever the team
  if (p.solves.convergence_check) {
    // The point, then the same point one level deeper without the solve
    // for the distance.
    point once = p, deeper = p;
    once.solves.convergence_check = deeper.solves.convergence_check = false;
    deeper.parameters.nmax = p.parameters.nmax + 1;
    return estimated_seconds(once, threads, scaling, distance_solve) + estimated_seconds(deeper, threads, scaling, false);
  }
  const std::int64_t regular = elements_of(p);
  const double elements = static_cast<double>(regular) + 1.0;
  // Its relaxation (none for a steady-state point) and its train; the
  // error-controlled integrator's at its measured share of their time.
  double steps = static_cast<double>(steps_of(p));
  if (p.solves.adaptive) {
    const std::int64_t relaxation = relaxation_steps_of(p);
    steps = static_cast<double>(relaxation) * adaptive_time_fraction(p, true) +
            static_cast<double>(steps_of(p) - relaxation) * adaptive_time_fraction(p, false);
  }
  const double measured_step = scaling ? scaling->one_thread_step_seconds(regular) : 0.0;
  const double one_step = measured_step > 0 ? measured_step : 4.0 * elements * seconds_per_element_stage;
  const double speedup = scaling ? scaling->speedup(threads, regular) : fallback_speedup(threads, regular);
  double seconds = steps * one_step / speedup + 0.05;
  if (p.solves.steady_state || distance_solve) seconds += steady_state_a * std::pow(elements, steady_state_b);
  if (p.solves.resolvent) {
    // The frequencies go to the team in groups, each group on one thread.
    const auto count = static_cast<double>(std::max<std::int64_t>(p.solves.spectrum_omega.count, 0));
    const double groups = std::ceil(count / static_cast<double>(direct::resolvent_group));
    const double team = std::max(1.0, std::min<double>(std::max(threads, 1), groups));
    seconds += count * frequency_a * std::pow(elements, frequency_b) / team;
  }
  return seconds;
}

int threads_for_launch(const schedule& k, int free_cores, std::size_t waiting, std::size_t running) {
  if (waiting == 0 || running >= static_cast<std::size_t>(k.max_running) || free_cores < k.team) return 0;
  if (!k.share_out) return k.team;
  const std::size_t places =
      std::min<std::size_t>(static_cast<std::size_t>(free_cores / k.team), k.max_running - running);
  if (waiting <= places) {
    if (k.tail_waits && running > 0) return 0;
    return std::max(k.team, std::min(free_cores / static_cast<int>(waiting), k.tail_limit));
  }
  return k.team;
}

bool makes_distance_solve(const point& p, const schedule& k) {
  return k.memory == 0 || distance_skip_note(p, k.cores, usable_memory(machine{k.cores, k.memory, {}, {}})).empty();
}

double planned_seconds(const point& p, int threads, const schedule& k) {
  const double crowd = threads < k.cores ? crowded_machine_factor : 1.0;
  return crowd * estimated_seconds(p, threads, k.scaling, makes_distance_solve(p, k));
}

namespace {

// List scheduling in order: start what the rule allows, then jump to the
// next finish.  `running` holds the points already running (finish time
// from now, threads); every plan is stretched by `pace`.
double simulate(std::vector<std::pair<double, int>> running, const std::vector<const point*>& points,
                const schedule& k, double pace, std::vector<int>* teams) {
  double now = 0;
  int free_cores = k.cores;
  for (const auto& r : running) free_cores -= r.second;
  std::size_t next = 0;
  while (next < points.size() || !running.empty()) {
    for (;;) {
      const int t = threads_for_launch(k, std::max(free_cores, 0), points.size() - next, running.size());
      if (t == 0) break;
      running.emplace_back(now + pace * planned_seconds(*points[next], t, k), t);
      if (teams) teams->push_back(t);
      free_cores -= t;
      ++next;
    }
    if (running.empty()) break;  // cannot happen: a team always fits an idle machine
    const auto first = std::min_element(running.begin(), running.end());
    now = std::max(now, first->first);
    free_cores += first->second;
    running.erase(first);
  }
  return now;
}

double simulate(const std::vector<const point*>& points, const schedule& k, std::vector<int>* teams) {
  return simulate({}, points, k, 1.0, teams);
}

}  // namespace

double study_progress::pace(const schedule& k) const {
  if (finished_planned > 0) return finished_seconds / finished_planned;
  double pace = 1.0;
  for (const running_point& r : running) {
    const double planned = planned_seconds(*r.p, r.threads, k);
    if (planned > 0) pace = std::max(pace, r.elapsed / planned);
  }
  return pace;
}

double seconds_left(const study_progress& progress, const schedule& k) {
  const double pace = progress.pace(k);
  std::vector<std::pair<double, int>> running;
  for (const study_progress::running_point& r : progress.running)
    running.emplace_back(std::max(0.0, pace * planned_seconds(*r.p, r.threads, k) - r.elapsed), r.threads);
  return simulate(std::move(running), progress.waiting, k, pace, nullptr);
}

namespace {

// The figures' seconds, measured on the development machine (15 cores,
// load average 10 to 17, the examples of study/examples/): the start of the
// command (the shell, the check for matplotlib, Python and matplotlib),
// then per figure a fixed part and a part per point it reads and draws.
// plot_study.sh: 2.0 s for 4 points, 2.4 s for 16; plot_sequence.sh 0.8 s
// for the 5 points of echo.toml; plot_two_d.sh 13.8 s for 12 points of
// 256 x 256 spectra (reading the three spectrum files of a point, about
// 3.3 us a line, takes longer than drawing its heat maps).
constexpr double study_figures_start = 0.8, sequence_figures_start = 0.6;
constexpr double observables_figure = 0.9, observables_per_point = 0.02;
constexpr double spectra_figure = 0.3, spectra_per_point = 0.01;
constexpr double convergence_figure = 0.6;
constexpr double sequence_figure = 0.1, sequence_per_point = 0.005;
constexpr double two_d_figure = 0.45, two_d_per_spectrum_line = 3.3e-6, widths_figure = 0.1;

}  // namespace

double estimated_figure_seconds(const study_definition& s) {
  const auto points = static_cast<double>(s.points.size());
  if (s.points.empty()) return 0;
  // populations.png: a panel per point, the first 16.
  if (s.nlevel) return sequence_figures_start + 0.4 + 0.05 * std::min(points, 16.0);
  if (has_own_sequence(s)) {
    if (s.sequence.preset == "two_d") {
      // A point's heat maps read its rephasing, non-rephasing and
      // absorptive spectra of length1 x length3 lines each.
      double seconds = sequence_figures_start + widths_figure;
      for (const point& p : s.points)
        seconds += two_d_figure + two_d_per_spectrum_line * 3.0 * static_cast<double>(p.sequence.grid.length1()) *
                                      static_cast<double>(p.sequence.grid.length3());
      return seconds;
    }
    // records.png, and echo.png or fringes.png.
    return sequence_figures_start + 2 * (sequence_figure + sequence_per_point * points);
  }
  double seconds = study_figures_start + observables_figure + observables_per_point * points + spectra_figure +
                   spectra_per_point * points;
  for (const scan_axis& a : s.axes)
    if (a.name == "nmax" || a.name == "Jmax") seconds += convergence_figure;
  return seconds;
}

double simulated_seconds(const std::vector<const point*>& points, const schedule& k) {
  return simulate(points, k, nullptr);
}

std::vector<int> planned_teams(const std::vector<const point*>& points, const schedule& k) {
  std::vector<int> teams;
  simulate(points, k, &teams);
  return teams;
}

schedule choose_schedule(const std::vector<const point*>& points, const machine& m,
                         int concurrent_option, int threads_option) {
  schedule k;
  k.cores = m.cores;
  k.scaling = &m.scaling;
  k.memory = m.memory;
  const int n = static_cast<int>(std::max<std::size_t>(points.size(), 1));
  std::uint64_t largest = 1;
  std::int64_t most_elements = 1;
  for (const point* p : points) {
    largest = std::max(largest, memory_as_run(*p, m));
    most_elements = std::max(most_elements, elements_of(*p));
  }
  // More threads than the fastest team only slow a last point down.
  k.tail_limit = 1;
  for (int t = 2; t <= m.cores; ++t)
    if (m.scaling.speedup(t, most_elements) > m.scaling.speedup(k.tail_limit, most_elements)) k.tail_limit = t;
  const std::uint64_t by_memory = m.memory > 0 ? usable_memory(m) / largest : static_cast<std::uint64_t>(n);
  k.max_running = static_cast<int>(std::clamp<std::uint64_t>(by_memory, 1, static_cast<std::uint64_t>(n)));

  if (threads_option > 0 || concurrent_option > 0) {
    k.share_out = false;
    if (concurrent_option > 0) k.max_running = std::min(concurrent_option, n);
    k.team = threads_option > 0 ? threads_option : std::max(1, m.cores / k.max_running);
    if (threads_option > 0 && concurrent_option <= 0) k.max_running = std::max(1, std::min(k.max_running, m.cores / k.team));
    if (static_cast<long>(std::min(k.max_running, n)) * k.team > m.cores)
      throw study_error(count_of(static_cast<std::size_t>(std::min(k.max_running, n)), "point") +
                        " at once with " +
                        count_of(static_cast<std::size_t>(k.team), "thread") + " each need " +
                        std::to_string(std::min(k.max_running, n) * k.team) +
                        " cores, and this process may use " + std::to_string(m.cores));
    k.seconds = simulated_seconds(points, k);
    return k;
  }
  schedule best = k;
  best.seconds = -1;
  for (const bool waits : {false, true})
    for (int t = 1; t <= m.cores; ++t) {
      schedule c = k;
      c.team = t;
      c.tail_waits = waits;
      c.seconds = simulated_seconds(points, c);
      if (best.seconds < 0 || c.seconds < best.seconds * 0.999) best = c;
    }
  return best;
}

std::string teams_text(const std::vector<int>& teams) {
  const auto threads = [](int n, bool each) {
    return std::to_string(n) + (n == 1 ? " thread" : " threads") + (each ? " each" : "");
  };
  std::string text;
  for (std::size_t i = 0; i < teams.size();) {
    std::size_t j = i;
    while (j < teams.size() && teams[j] == teams[i]) ++j;
    if (i == 0 && j == teams.size()) return " with " + threads(teams[i], j - i > 1);
    text += i == 0 ? ": " : ", then ";
    text += std::to_string(j - i) + " with " + threads(teams[i], j - i > 1);
    i = j;
  }
  return text;
}

std::string duration_text(double s) {
  char b[64];
  if (s < 90) std::snprintf(b, sizeof b, "%.0f s", s);
  else if (s < 5400) std::snprintf(b, sizeof b, "%.1f min", s / 60);
  else std::snprintf(b, sizeof b, "%.1f h", s / 3600);
  return b;
}

}  // namespace study
