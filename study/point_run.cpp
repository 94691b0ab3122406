/*
 * Computes one point in a forked child and turns the way that child ended into a point_outcome.
 * The parent prepares a partial folder, reads the child's error stream to its end, then waits for
 * its exit status. The child writes result.toml with paths relative to that folder and reports
 * trouble through its exit status and error text. A successful partial folder is renamed to its
 * final name, so a half-written point does not appear there. The remaining functions build the
 * text of result.toml and read one note back from it.
 */
#include "study/point_run.hpp"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <toml++/toml.h>

#include "study/finite_records.hpp"
#include "study/folder.hpp"
#include "study/memory_estimate.hpp"
#include "study/nlevel_point.hpp"
#include "study/observables.hpp"
#include "study/process.hpp"
#include "study/solve_point.hpp"
#include "textout/output.hpp"

namespace study {

namespace fs = std::filesystem;

namespace {

// Shared by both processes: the child starts its divergence message with it and the parent
// searches for it, so the two must stay the same.
const std::string diverged_prefix = "the run diverged: ";

// The point's run, in its own process, in the partial folder with its
// console in console.txt and its error stream on a pipe to the parent.
// Writes result.toml, once, with the wall time since `start`.
int run_in_child(const point& p, int threads, std::chrono::steady_clock::time_point start) {
  const auto say = [](const std::string& what) {
    const std::string line = "heom_study: " + what + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  };
  if (threads > 0) omp_set_num_threads(threads);
  // A relaxation point's solve for equilibrium_distance only where it fits
  // beside the run: it is not needed for the point's results.
  const machine m = this_machine();
  // Empty means the distance solve goes ahead. A memory of 0 means the size is unknown, and then
  // nothing is skipped. With threads at 0 the estimate assumes a team of all cores.
  const std::string skipped =
      m.memory == 0 ? "" : distance_skip_note(p, threads > 0 ? threads : m.cores, usable_memory(m));
  if (!skipped.empty()) say("point " + std::to_string(p.number) + ": equilibrium_distance " + skipped);
  textout::start_output();
  point_results results;
  try {
    results = p.system ? compute_nlevel_point(p) : compute_point(p, skipped.empty());
  } catch (const std::exception& e) {
    say(e.what());
    return static_cast<int>(child_exit::computation_failed);
  }
  const int status = textout::end_of_run();
  if (status != 0) return status;
  // Checked before anything is written, so a diverged run leaves no result.toml behind.
  const std::string diverged = non_finite_record(results);
  if (!diverged.empty()) {
    say(diverged_prefix + diverged +
        " (a time step too large for the hierarchy's fastest damping diverges: see heom_study plan)");
    return static_cast<int>(child_exit::diverged);
  }
  // `start` was taken by the parent before the fork, so starting the child counts too, but writing
  // result.toml does not.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  try {
    if (p.system) {
      write_file_atomically("result.toml", nlevel_result_toml(p, results, wall));
      return static_cast<int>(child_exit::ok);
    }
    // The lines appended below remain top-level keys because result_toml opens no table section.
    std::string result = result_toml(p, observe(p, results), wall, point_warnings(p, results));
    if (results.steps)
      result += "steps_taken = " + std::to_string(results.steps->steps_taken) + "\nsteps_rejected = " +
                std::to_string(results.steps->steps_rejected) + "\n";
    if (!skipped.empty()) result += std::string(distance_note_key) + " = \"" + skipped + "\"\n";
    write_file_atomically("result.toml", result);
  } catch (const study_error& e) {
    say(e.what());
    return static_cast<int>(child_exit::result_not_written);
  }
  return static_cast<int>(child_exit::ok);
}

// The last lines of what the run wrote on its error stream, on one line.
std::string error_text(const std::string& stderr_text) {
  // Trailing line ends go first, so that they neither use up the limit nor turn into spaces. A
  // text of 2500 characters then loses its first 500 and comes back as "..." plus the last 2000.
  std::string t = stderr_text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const std::size_t keep = 2000;
  if (t.size() > keep) t = "..." + t.substr(t.size() - keep);
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  return t;
}

}  // namespace

std::string result_toml(const point& p, const driver::run_results& r, double wall_seconds) {
  return result_toml(p, observe(r), wall_seconds);
}

std::string result_toml(const point& p, const observables& values, double wall_seconds,
                        const std::vector<std::string>& warnings) {
  std::ostringstream o;
  o << "# point " << p.number << ": observables at full precision\n";
  // A value that is not finite is left out, so a reader has to expect missing keys.
  for (const auto& [name, value] : named(values))
    if (std::isfinite(value)) o << name << " = " << shortest(value) << "\n";
  if (wall_seconds > 0) o << "wall_seconds = " << shortest(wall_seconds) << "\n";
  if (!warnings.empty()) {
    toml::array list;
    for (const std::string& w : warnings) list.push_back(w);
    // Printing through a toml::table leaves the quoting and escaping of the warnings to toml++.
    o << toml::table{{"warnings", std::move(list)}} << "\n";
  }
  return o.str();
}

std::string distance_note(const std::string& dir, std::int32_t number) {
  try {
    // A file that cannot be opened also throws parse_error, so a point without a result gives an
    // empty note.
    const toml::table t = toml::parse_file(point_folder(dir, number) + "/result.toml");
    return t[distance_note_key].value_or(std::string());
  } catch (const toml::parse_error&) {
    return "";  // the summary reports a damaged result
  }
}

point_outcome run_point(const study_definition& s, const point& p, const std::string& dir,
                        int threads) {
  (void)s;
  point_outcome out;
  const std::string partial = partial_folder(dir, p.number);
  const std::string failure = failure_file(dir, p.number);
  std::error_code ec;
  fs::remove_all(partial, ec);

  // Each failure from here on ends through this: it drops the partial folder and returns a copy of
  // `out`, including a wall time already set. Callers build `why` first, since the removal
  // overwrites `ec`.
  const auto record_failure = [&](const std::string& why) {
    out.ok = false;
    out.error = why;
    fs::remove_all(partial, ec);
    try {
      write_file_atomically(failure, why + "\n");
    } catch (const study_error& e) {
      out.error += " (and the failure could not be recorded: " + std::string(e.what()) + ")";
    }
    return out;
  };

  // create_directory returns false without an error when the folder exists, so leftovers that
  // could not be removed also stop the point here.
  if (!fs::create_directory(partial, ec) || ec)
    return record_failure("cannot create the point's folder " + partial + ": " + ec.message());
  try {
    write_file_atomically(partial + "/parameters.toml", parameters_toml(p));
  } catch (const study_error& e) {
    return record_failure(e.what());
  }

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return record_failure(std::string("cannot start the run: ") + std::strerror(errno));
  process_setup setup;
  setup.folder = partial;
  setup.out = stream_setup::to_file("console.txt");
  setup.err = stream_setup::to_fd(pipe_fds[1]);
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  // The parent closes its own write end right after the fork; otherwise drain would never see the
  // end of the pipe.
  const pid_t child = start_function([&] { return run_in_child(p, threads, start); }, setup, error);
  ::close(pipe_fds[1]);
  if (child < 0) {
    ::close(pipe_fds[0]);
    return record_failure("cannot start the run: " + error);
  }
  std::string errors;
  // Reading comes before waiting: a child blocked on a full pipe could not exit. The text is kept
  // for the failure file and passed on live.
  drain(pipe_fds[0], [&](const char* text, std::size_t n) {
    errors.append(text, n);
    (void)!::write(STDERR_FILENO, text, n);
  });
  ::close(pipe_fds[0]);
  const process_end end = wait_for(child);
  out.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (end.interrupted()) {
    // Stopped, not failed: the point is incomplete, as if it had not begun.
    fs::remove_all(partial, ec);
    // Exit status 130 gives 2 (SIGINT) and 143 gives 15 (SIGTERM).
    out.stopped_by = end.exited ? end.code - 128 : end.signal;
    out.error = end.describe("the run");
    return out;
  }
  // Tested before the general failure below, which would also match this status.
  if (end.exited && end.code == static_cast<int>(child_exit::diverged)) {
    // The run's own words, from the last time it said them.
    const std::string text = error_text(errors);
    const auto at = text.rfind(diverged_prefix);
    // The prefix may be missing when error_text has cut it off; then the whole text is kept.
    return record_failure(at == std::string::npos ? end.describe("the run") + ": " + text : text.substr(at));
  }
  if (!end.ok()) {
    const std::string text = error_text(errors);
    return record_failure(end.describe("the run") + (text.empty() ? "" : ": " + text));
  }
  const std::string final_folder = point_folder(dir, p.number);
  // A damaged point folder of an earlier run gives way to the new one.
  if (check_point(dir, p.number).state == point_state::damaged) fs::remove_all(final_folder, ec);
  // rename does not replace a folder that has files in it, so a point completed by another process
  // survives.
  if (::rename(partial.c_str(), final_folder.c_str()) != 0) {
    // Saved at once, since the file checks that follow may change errno.
    const int error = errno;
    if (point_is_complete(dir, p.number)) {
      // Another process completed the point meanwhile: the same point.
      fs::remove_all(partial, ec);
    } else {
      return record_failure("cannot move the complete point into " + final_folder + ": " + std::strerror(error));
    }
  }
  // An earlier failure is forgotten once the complete point is in place; having no such file is no
  // error.
  fs::remove(failure, ec);
  out.ok = true;
  return out;
}

}  // namespace study
