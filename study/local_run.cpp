#include "study/local_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>

#include "study/folder.hpp"
#include "study/memory_estimate.hpp"
#include "study/point_run.hpp"
#include "study/process.hpp"
#include "study/summary.hpp"
#include "study/team_probe.hpp"

namespace study {

namespace {

std::string count_with(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The points of a study running on this machine: each in a process of its
// own (`heom_study point`), bound to the cores it was given.
class local_runner {
 public:
  local_runner(const study_definition& s, const std::string& dir, const run_options& options, const machine& m,
               const schedule& plan, std::deque<const point*> queue)
      : s_(s), dir_(dir), options_(options), plan_(plan), queue_(std::move(queue)),
        cores_(m.cpus), free_cores_(m.cores), terminal_(::isatty(STDERR_FILENO) != 0) {}

  // Runs the queue to its end or until `stop` reports a signal; returns
  // that signal (0: every point has run).
  int run(const stop_signal_guard& stop) {
    progress();
    while ((!queue_.empty() || !busy_.empty()) && stop.signal() == 0) {
      while (!queue_.empty() && stop.signal() == 0) {
        const int team = threads_for_launch(plan_, free_cores_, queue_.size(), busy_.size());
        if (team == 0) break;
        launch(*queue_.front(), team);
        queue_.pop_front();
      }
      if (busy_.empty()) break;  // nothing could start: no process can ever end
      // A second at most, so that a signal or a terminal's estimate of what
      // is left never waits for a point to end.
      const std::optional<ended_child> ended = wait_any(std::chrono::milliseconds(1000));
      if (ended) reap(ended->pid, ended->end, stop.signal() != 0);
      if (ended || terminal_) progress();
    }
    if (stop.signal() != 0) stop_all();
    return stop.signal();
  }

  std::size_t failed() const { return failed_; }
  void end_line() const {
    if (terminal_) std::cerr << "\n";
  }

 private:
  struct running {
    std::int32_t number;
    int threads;
    std::vector<int> cpus;
    std::chrono::steady_clock::time_point start;
  };

  void launch(const point& p, int team) {
    process_setup setup;
    setup.cpus = cores_.take(team);
    // Bound to its own cores where they are known; unbound otherwise.
    if (static_cast<int>(setup.cpus.size()) != team) setup.cpus.clear();
    setup.out = setup.err = stream_setup::null();
    std::string error;
    const pid_t child = start_program({options_.executable, "point", dir_ + "/study.toml", "--out", dir_,
                                       "--index", std::to_string(p.number), "--threads", std::to_string(team)},
                                      setup, error);
    if (child < 0) {
      cores_.give(setup.cpus);
      throw study_error("cannot start a point process: " + error);
    }
    free_cores_ -= team;
    busy_[child] = {p.number, team, setup.cpus, std::chrono::steady_clock::now()};
  }

  // A point process has ended: complete, failed, or (stopped by a signal,
  // or ended while the study stops) incomplete.
  void reap(pid_t pid, const process_end& end, bool stopping) {
    const auto it = busy_.find(pid);
    if (it == busy_.end()) return;  // not a point process
    const running r = it->second;
    busy_.erase(it);
    free_cores_ += r.threads;
    cores_.give(r.cpus);
    finished_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
    finished_planned_ += planned_seconds(s_.points[static_cast<std::size_t>(r.number)], r.threads, plan_);
    if (end.ok() && point_is_complete(dir_, r.number)) {
      ++done_;
      const std::string note = distance_note(dir_, r.number);
      if (!note.empty()) {
        if (terminal_) std::cerr << "\r\033[K";
        std::cerr << "heom_study: point " << r.number << ": equilibrium_distance " << note << "\n";
      }
      for (const std::string& w : recorded_warnings(dir_, r.number)) {
        if (terminal_) std::cerr << "\r\033[K";
        std::cerr << "heom_study: point " << r.number << ": warning: " << w << "\n";
      }
      return;
    }
    if (end.interrupted() || stopping) {
      ++stopped_;
      return;
    }
    ++failed_;
    std::string why;
    try {
      why = read_file(failure_file(dir_, r.number));
    } catch (const study_error&) {
      // The point process could not say why: it was killed, or never began.
      why = end.describe("the point process") + "\n";
      try {
        write_file_atomically(failure_file(dir_, r.number), why);
      } catch (const study_error&) {
      }
    }
    if (terminal_) std::cerr << "\r\033[K";
    std::cerr << "heom_study: point " << r.number << " failed: " << why;
    if (why.empty() || why.back() != '\n') std::cerr << "\n";
  }

  // The points in progress end now; complete points stay.
  void stop_all() {
    for (const auto& [pid, r] : busy_) ::kill(pid, SIGTERM);
    for (const auto& [pid, r] : busy_) (void)wait_for(pid);
    stopped_ += busy_.size();
    busy_.clear();
  }

  void progress() const {
    // The schedule's simulation of what is left from where the points
    // stand, at the pace the points have shown so far, and the figures.
    study_progress now;
    const auto clock = std::chrono::steady_clock::now();
    for (const auto& [pid, r] : busy_)
      now.running.push_back({&s_.points[static_cast<std::size_t>(r.number)], r.threads,
                             std::chrono::duration<double>(clock - r.start).count()});
    now.waiting.assign(queue_.begin(), queue_.end());
    now.finished_seconds = finished_seconds_;
    now.finished_planned = finished_planned_;
    const double eta = seconds_left(now, plan_) + (options_.plot_command.empty() ? 0.0 : estimated_figure_seconds(s_));
    char line[256];
    std::snprintf(line, sizeof line, "points: %zu of %zu run, %zu running, %zu failed; about %s left",
                  done_ + failed_, queue_.size() + busy_.size() + done_ + failed_ + stopped_, busy_.size(),
                  failed_, duration_text(eta).c_str());
    if (terminal_) std::cerr << "\r\033[K" << line << std::flush;
    else std::cerr << line << "\n";
  }

  const study_definition& s_;
  const std::string& dir_;
  const run_options& options_;
  const schedule& plan_;
  std::deque<const point*> queue_;
  core_pool cores_;
  int free_cores_;
  const bool terminal_;
  std::map<pid_t, running> busy_;
  std::size_t done_ = 0, failed_ = 0, stopped_ = 0;
  double finished_seconds_ = 0, finished_planned_ = 0;
};

}  // namespace

int run_study(const study_definition& s, const std::string& dir, const run_options& options) {
  // Everything that can be checked before a file is written.
  machine m = this_machine();
  check_memory(s, m);
  {
    std::vector<const point*> all;
    for (const point& p : s.points) all.push_back(&p);
    choose_schedule(all, m, options.concurrent, options.threads);
  }

  prepare_folder(dir, s);
  const folder_lock lock(dir, folder_lock::kind::local_run);
  remove_stale_partials(dir);

  std::deque<const point*> queue;
  for (const point& p : s.points)
    if (!point_is_complete(dir, p.number)) queue.push_back(&p);
  const std::size_t total = s.points.size();
  const std::size_t already = total - queue.size();
  const std::vector<const point*> waiting(queue.begin(), queue.end());
  // From here on an interrupt stops the study in order.
  const stop_signal_guard stop;
  std::string probe_note;
  if (!waiting.empty()) m.scaling = team_scaling_for(waiting, m, probe_note);
  if (!probe_note.empty() && stop.signal() == 0) std::cerr << "heom_study: " << probe_note << "\n";
  const schedule plan = choose_schedule(waiting, m, options.concurrent, options.threads);

  const auto start = std::chrono::steady_clock::now();
  std::cerr << "heom_study: " << count_of(total, "point") << ", " << already << " complete; "
            << queue.size() << " to run";
  if (!queue.empty())
    std::cerr << teams_text(planned_teams(waiting, plan)) << ", at most " << points_at_once(plan)
              << " at once";
  std::cerr << ", on " << count_of(static_cast<std::size_t>(m.cores), "core") << "\n";

  int unstable = 0;
  for (const point* p : queue) unstable += damping_step_product(*p) > runge_kutta_stability_limit;
  if (unstable > 0)
    std::cerr << "heom_study: warning: " << count_with(static_cast<std::size_t>(unstable), "point has", "points have")
              << " a time step too large for the hierarchy's fastest damping and will diverge (see heom_study plan)\n";

  local_runner runner(s, dir, options, m, plan, std::move(queue));
  const int signal = runner.run(stop);
  runner.end_line();
  remove_stale_partials(dir);
  if (signal != 0) {
    // The summary as the folder stands, without figures (the stop was asked
    // for now, and drawing takes a while).
    std::string summary_note = "; summary in " + dir + "/summary.csv, no figures";
    try {
      write_summary(s, dir, "");
    } catch (const study_error& e) {
      summary_note = "; no summary: " + std::string(e.what());
    }
    std::size_t complete = 0;
    for (const point& p : s.points) complete += point_is_complete(dir, p.number);
    std::cerr << "heom_study: stopped; " << complete << " of " << count_with(total, "point is", "points are")
              << " complete" << (complete < total ? ", the others incomplete" : "") << summary_note
              << "; running the study again goes on from there\n";
    return 128 + signal;
  }

  int failed = 0, incomplete = 0;
  const bool drawn = write_summary(s, dir, options.plot_command, &failed, &incomplete);
  if (stop.signal() != 0) {
    // The figures' command shares the process group and its interrupts.
    std::cerr << "heom_study: stopped while drawing the figures; " << dir << "/summary.csv is complete\n";
    return 128 + stop.signal();
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t ok = total - static_cast<std::size_t>(failed) - static_cast<std::size_t>(incomplete);
  std::cerr << "heom_study: " << ok << " of " << count_of(total, "point") << " complete";
  if (failed > 0) std::cerr << ", " << failed << " failed";
  if (incomplete > 0) std::cerr << ", " << incomplete << " incomplete";
  std::cerr << ", in " << duration_text(took) << "; summary in " << dir << "/summary.csv\n";
  if (failed > 0)
    std::cerr << "heom_study: " << count_of(static_cast<std::size_t>(failed), "point")
              << " failed or diverged; the errors are in the summary\n";
  // write_summary has said why the figures are missing.
  return failed > 0 || incomplete > 0 || !drawn ? 1 : 0;
}

}  // namespace study
