#include "study/local_run.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "study/folder.hpp"
#include "study/summary.hpp"

namespace study {

namespace {

volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int sig) { stop_signal = sig; }

// A point's cost: every element goes through four stages per step.  The
// constant is one thread's time per element and stage on the development
// machine, with some margin for a full machine.
constexpr double seconds_per_element_stage = 20e-9;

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
  m.cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  if (m.cores < 1) m.cores = 1;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  m.memory = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
  return m;
}

double estimated_seconds(const point& p, int threads) {
  const double elements = static_cast<double>(size_of(p.parameters.Jmax, p.parameters.nmax).regular);
  const double stages = 4.0 * static_cast<double>(steps_of(p.lengths));
  // A team gets no faster than about one thread per few hundred elements.
  const double useful = std::max(1.0, std::min<double>(threads, elements / 200.0));
  return elements * stages * seconds_per_element_stage / useful;
}

void check_memory(const study_definition& s, const machine& m) {
  for (const point& p : s.points) {
    const std::uint64_t need = memory_of(p);
    const auto line = s.lines.count("nmax") ? s.lines.at("nmax") : (s.lines.count("Jmax") ? s.lines.at("Jmax") : 0);
    std::string where = s.path;
    if (line) {
      where += ':';
      where += std::to_string(line);
    }
    where += s.lines.count("nmax") || !s.lines.count("Jmax") ? ": key 'nmax': " : ": key 'Jmax': ";
    if (m.memory > 0 && need > m.memory)
      throw study_error(where + "point " + std::to_string(p.number) + " (Jmax = " +
                        std::to_string(p.parameters.Jmax) + ", nmax = " + std::to_string(p.parameters.nmax) +
                        ") needs " + std::to_string(need >> 20) + " MiB of memory, this machine has " +
                        std::to_string(m.memory >> 20) + " MiB");
  }
}

schedule choose_schedule(const study_definition& s, std::size_t points_to_run, const machine& m,
                         int concurrent_option, int threads_option) {
  schedule k;
  const int n = static_cast<int>(std::max<std::size_t>(points_to_run, 1));
  std::uint64_t largest = 1;
  for (const point& p : s.points) largest = std::max(largest, memory_of(p));
  const std::uint64_t by_memory = m.memory > 0 ? (m.memory / 10 * 8) / largest : n;
  const int memory_limit = static_cast<int>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(by_memory, n)));

  if (concurrent_option > 0) {
    k.concurrent = concurrent_option;
  } else if (threads_option > 0) {
    k.concurrent = std::max(1, m.cores / threads_option);
  } else {
    k.concurrent = std::min(n, m.cores);
  }
  k.concurrent = std::min({k.concurrent, n, concurrent_option > 0 ? k.concurrent : memory_limit});
  k.threads = threads_option > 0 ? threads_option : std::max(1, m.cores / k.concurrent);
  if (static_cast<long>(k.concurrent) * k.threads > m.cores)
    throw study_error(std::to_string(k.concurrent) + " points at once with " + std::to_string(k.threads) +
                      " threads each need " + std::to_string(k.concurrent * k.threads) +
                      " cores, and this process may use " + std::to_string(m.cores));
  return k;
}

int run_study(const study_definition& s, const std::string& dir, const run_options& options) {
  // Everything that can be checked before a file is written.
  const machine m = this_machine();
  check_memory(s, m);
  choose_schedule(s, s.points.size(), m, options.concurrent, options.threads);

  prepare_folder(dir, s);
  const folder_lock lock(dir);
  remove_stale_partials(dir);

  std::deque<const point*> queue;
  for (const point& p : s.points)
    if (!point_is_complete(dir, p.number)) queue.push_back(&p);
  const std::size_t total = s.points.size();
  const std::size_t already = total - queue.size();
  const schedule plan = choose_schedule(s, queue.size(), m, options.concurrent, options.threads);
  // The study file as the folder remembers it: every point reads the same.
  const std::string file = dir + "/study.toml";

  struct running {
    std::int32_t number;
    std::chrono::steady_clock::time_point start;
  };
  std::map<pid_t, running> busy;
  std::size_t done = already, failed = 0;
  double finished_seconds = 0;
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
            << " to run, " << plan.concurrent << " at once with " << plan.threads
            << (plan.threads == 1 ? " thread" : " threads") << " each (" << m.cores << " cores)\n";

  const auto progress = [&] {
    const std::size_t left = queue.size() + busy.size();
    double eta;
    if (finished_count > 0) {
      eta = finished_seconds / finished_count * static_cast<double>(left) / plan.concurrent;
    } else {
      eta = 0;
      for (const point* p : queue) eta += estimated_seconds(*p, plan.threads);
      for (const auto& [pid, r] : busy) eta += estimated_seconds(s.points[r.number], plan.threads);
      eta /= plan.concurrent;
    }
    char line[256];
    std::snprintf(line, sizeof line, "points: %zu of %zu done, %zu running, %zu failed; about %s left",
                  done, total, busy.size(), failed, left ? duration_text(eta).c_str() : "0 s");
    if (terminal) std::cerr << "\r\033[K" << line << std::flush;
    else std::cerr << line << "\n";
  };

  const auto launch = [&](const point& p) {
    const std::string index = std::to_string(p.number);
    const std::string threads = std::to_string(plan.threads);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) throw study_error(std::string("cannot start a point process: ") + std::strerror(errno));
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the study
      if (::getppid() != parent) ::_exit(127);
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
    busy[child] = {p.number, std::chrono::steady_clock::now()};
  };

  progress();
  while ((!queue.empty() || !busy.empty()) && stop_signal == 0) {
    while (busy.size() < static_cast<std::size_t>(plan.concurrent) && !queue.empty() && stop_signal == 0) {
      launch(*queue.front());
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
    finished_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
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

  write_summary(s, dir, options.plot_command);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cerr << "heom_study: " << done << " of " << total << " points complete in " << duration_text(took)
            << "; summary in " << dir << "/summary.csv\n";
  if (done < total) {
    std::cerr << "heom_study: " << (total - done) << " points failed; their errors are in the summary\n";
    return 1;
  }
  return 0;
}

}  // namespace study
