#include "study/local_run.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>

#include "hierarchy/hierarchy_size.hpp"
#include "study/folder.hpp"
#include "study/memory_estimate.hpp"
#include "study/summary.hpp"

namespace study {

namespace {

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int sig) { stop_signal = sig; }

// A point's cost: every element goes through four stages per step.  The
// constant is one thread's time per element and stage on the development
// machine, with some margin for a full machine.
constexpr double seconds_per_element_stage = 25e-9;

std::string duration_text(double s) {
  char b[64];
  if (s < 90) std::snprintf(b, sizeof b, "%.0f s", s);
  else if (s < 5400) std::snprintf(b, sizeof b, "%.1f min", s / 60);
  else std::snprintf(b, sizeof b, "%.1f h", s / 3600);
  return b;
}

}  // namespace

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
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  m.memory = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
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

double team_speedup(int threads, double elements) {
  const double useful = std::max(1.0, std::min<double>(threads, elements / 200.0));
  // Whole runs of the program's hierarchy, each alone on the development
  // machine: 1 thread 51 s, 2 threads 27 s, 3 threads 22.7 s, 5 threads
  // 15.7 s, 15 threads 11 s.
  static constexpr std::array<std::pair<double, double>, 5> measured{
      {{1, 1.0}, {2, 51.0 / 27.0}, {3, 51.0 / 22.7}, {5, 51.0 / 15.7}, {15, 51.0 / 11.0}}};
  const auto beyond = [](double t) { return t / (1.0 + 0.16 * (t - 1.0)); };
  if (useful >= measured.back().first) return measured.back().second * beyond(useful) / beyond(measured.back().first);
  std::size_t i = 1;
  while (measured[i].first < useful) ++i;
  const auto [t0, s0] = measured[i - 1];
  const auto [t1, s1] = measured[i];
  return s0 + (s1 - s0) * (useful - t0) / (t1 - t0);
}

std::string tail_note(const schedule& k) {
  if (!k.share_out) return "";
  return k.tail_waits ? " (the last ones share the whole machine once the others have finished)"
                      : " (the last ones share the free cores)";
}

double estimated_seconds(const point& p, int threads) {
  const double elements = static_cast<double>(elements_of(p));
  // A steady-state point runs its train only (its solve is not counted).
  const double steps = static_cast<double>(steps_of(p));
  const double stages = 4.0 * steps;
  return elements * stages * seconds_per_element_stage / team_speedup(threads, elements) + 0.05;
}

int threads_for_launch(const schedule& k, int free_cores, std::size_t waiting, std::size_t running) {
  if (waiting == 0 || running >= static_cast<std::size_t>(k.max_running) || free_cores < k.team) return 0;
  if (!k.share_out) return k.team;
  const std::size_t places =
      std::min<std::size_t>(static_cast<std::size_t>(free_cores / k.team), k.max_running - running);
  if (waiting <= places) {
    if (k.tail_waits && running > 0) return 0;
    return free_cores / static_cast<int>(waiting);
  }
  return k.team;
}

double simulated_seconds(const std::vector<const point*>& points, const schedule& k) {
  // List scheduling in order: start what the rule allows, then jump to the
  // next finish.
  std::vector<std::pair<double, int>> running;  // finish time, threads
  double now = 0;
  int free_cores = k.cores;
  std::size_t next = 0;
  while (next < points.size() || !running.empty()) {
    for (;;) {
      const int t = threads_for_launch(k, free_cores, points.size() - next, running.size());
      if (t == 0) break;
      const double crowd = t < k.cores ? crowded_machine_factor : 1.0;
      running.emplace_back(now + crowd * estimated_seconds(*points[next], t), t);
      free_cores -= t;
      ++next;
    }
    if (running.empty()) break;  // cannot happen: a team always fits an idle machine
    const auto first = std::min_element(running.begin(), running.end());
    now = first->first;
    free_cores += first->second;
    running.erase(first);
  }
  return now;
}

schedule choose_schedule(const std::vector<const point*>& points, const machine& m,
                         int concurrent_option, int threads_option) {
  schedule k;
  k.cores = m.cores;
  const int n = static_cast<int>(std::max<std::size_t>(points.size(), 1));
  std::uint64_t largest = 1;
  for (const point* p : points) largest = std::max(largest, memory_of(*p, m.cores));
  const std::uint64_t by_memory = m.memory > 0 ? usable_memory(m) / largest : static_cast<std::uint64_t>(n);
  k.max_running = static_cast<int>(std::clamp<std::uint64_t>(by_memory, 1, static_cast<std::uint64_t>(n)));

  if (threads_option > 0 || concurrent_option > 0) {
    k.share_out = false;
    if (concurrent_option > 0) k.max_running = std::min(concurrent_option, n);
    k.team = threads_option > 0 ? threads_option : std::max(1, m.cores / k.max_running);
    if (threads_option > 0 && concurrent_option <= 0) k.max_running = std::max(1, std::min(k.max_running, m.cores / k.team));
    if (static_cast<long>(std::min(k.max_running, n)) * k.team > m.cores)
      throw study_error(std::to_string(std::min(k.max_running, n)) + " points at once with " +
                        std::to_string(k.team) + " threads each need " +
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

int run_study(const study_definition& s, const std::string& dir, const run_options& options) {
  // Everything that can be checked before a file is written.
  const machine m = this_machine();
  check_memory(s, m);
  {
    std::vector<const point*> all;
    for (const point& p : s.points) all.push_back(&p);
    choose_schedule(all, m, options.concurrent, options.threads);
  }

  prepare_folder(dir, s);
  const folder_lock lock(dir);
  remove_stale_partials(dir);

  std::deque<const point*> queue;
  for (const point& p : s.points)
    if (!point_is_complete(dir, p.number)) queue.push_back(&p);
  const std::size_t total = s.points.size();
  const std::size_t already = total - queue.size();
  const schedule plan = choose_schedule(std::vector<const point*>(queue.begin(), queue.end()), m,
                                        options.concurrent, options.threads);
  // The study file as the folder remembers it: every point reads the same.
  const std::string file = dir + "/study.toml";

  struct running {
    std::int32_t number;
    int threads;
    std::vector<int> cpus;
    std::chrono::steady_clock::time_point start;
  };
  int free_cores = m.cores;
  core_pool cores(m.cpus);
  std::map<pid_t, running> busy;
  std::size_t done = already, failed = 0;
  double finished_seconds = 0, finished_estimate = 0;
  std::size_t finished_count = 0;
  const bool terminal = ::isatty(STDERR_FILENO) != 0;
  const auto start = std::chrono::steady_clock::now();

  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction old_int {}, old_term {};
  sigaction(SIGINT, &action, &old_int);
  sigaction(SIGTERM, &action, &old_term);

  std::cerr << "heom_study: " << total << " points, " << already << " complete; " << queue.size()
            << " to run with " << plan.team << (plan.team == 1 ? " thread" : " threads") << " each"
            << tail_note(plan) << ", at most "
            << std::min(plan.max_running, std::max(1, m.cores / plan.team)) << " at once, on " << m.cores
            << " cores\n";

  const auto progress = [&] {
    const std::size_t left = queue.size() + busy.size();
    // The schedule's simulation of what is left, scaled by how the finished
    // points compared with their estimates.
    std::vector<const point*> rest;
    for (const auto& [pid, r] : busy) rest.push_back(&s.points[static_cast<std::size_t>(r.number)]);
    rest.insert(rest.end(), queue.begin(), queue.end());
    double eta = simulated_seconds(rest, plan);
    if (finished_count > 0 && finished_estimate > 0) eta *= finished_seconds / finished_estimate;
    char line[256];
    std::snprintf(line, sizeof line, "points: %zu of %zu done, %zu running, %zu failed; about %s left",
                  done, total, busy.size(), failed, left ? duration_text(eta).c_str() : "0 s");
    if (terminal) std::cerr << "\r\033[K" << line << std::flush;
    else std::cerr << line << "\n";
  };

  const auto launch = [&](const point& p, int team) {
    const std::string index = std::to_string(p.number);
    const std::string threads = std::to_string(team);
    const std::vector<int> cpus = cores.take(team);
    cpu_set_t bound;
    CPU_ZERO(&bound);
    for (const int c : cpus) CPU_SET(c, &bound);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
      cores.give(cpus);
      throw study_error(std::string("cannot start a point process: ") + std::strerror(errno));
    }
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the study
      if (::getppid() != parent) ::_exit(127);
      // Bound to its own cores where they are known; unbound otherwise.
      if (static_cast<int>(cpus.size()) == team) ::sched_setaffinity(0, sizeof bound, &bound);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execl(options.executable.c_str(), options.executable.c_str(), "point", file.c_str(), "--out",
              dir.c_str(), "--index", index.c_str(), "--threads", threads.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    free_cores -= team;
    busy[child] = {p.number, team, cpus, std::chrono::steady_clock::now()};
  };

  int unstable = 0;
  for (const point* p : queue) unstable += damping_step_product(*p) > runge_kutta_stability_limit;
  if (unstable > 0)
    std::cerr << "heom_study: warning: " << unstable
              << " points have a time step too large for their hierarchy's fastest damping and will "
                 "diverge (see heom_study plan)\n";
  progress();
  while ((!queue.empty() || !busy.empty()) && stop_signal == 0) {
    while (!queue.empty() && stop_signal == 0) {
      const int team = threads_for_launch(plan, free_cores, queue.size(), busy.size());
      if (team == 0) break;
      launch(*queue.front(), team);
      queue.pop_front();
    }
    progress();
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto it = busy.find(pid);
    if (it == busy.end()) continue;
    const running r = it->second;
    busy.erase(it);
    free_cores += r.threads;
    cores.give(r.cpus);
    finished_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
    finished_estimate += estimated_seconds(s.points[static_cast<std::size_t>(r.number)], r.threads);
    ++finished_count;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && point_is_complete(dir, r.number)) {
      ++done;
    } else {
      ++failed;
      std::string why;
      try {
        why = read_file(failure_file(dir, r.number));
      } catch (const study_error&) {
        why = "the point process ended with status " + std::to_string(status) + "\n";
        try {
          write_file_atomically(failure_file(dir, r.number), why);
        } catch (const study_error&) {
        }
      }
      if (terminal) std::cerr << "\r\033[K";
      std::cerr << "heom_study: point " << r.number << " failed: " << why;
      if (why.empty() || why.back() != '\n') std::cerr << "\n";
    }
  }

  if (stop_signal != 0) {
    // Stopped: the points in progress end now; complete points stay.
    for (const auto& [pid, r] : busy) ::kill(pid, SIGTERM);
    for (auto& [pid, r] : busy) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    remove_stale_partials(dir);
    if (terminal) std::cerr << "\n";
    std::cerr << "heom_study: stopped; " << done << " of " << total
              << " points are complete, running the study again goes on from there\n";
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    return 128 + stop_signal;
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  progress();
  if (terminal) std::cerr << "\n";
  remove_stale_partials(dir);

  int failed_rows = 0;
  write_summary(s, dir, options.plot_command, &failed_rows);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cerr << "heom_study: " << done << " of " << total << " points complete in " << duration_text(took)
            << "; summary in " << dir << "/summary.csv\n";
  if (failed_rows > 0) {
    std::cerr << "heom_study: " << failed_rows
              << " points failed or diverged; their errors are in the summary\n";
    return 1;
  }
  return 0;
}

}  // namespace study
