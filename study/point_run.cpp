#include "study/point_run.hpp"

#include <fcntl.h>
#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "study/folder.hpp"
#include "study/observables.hpp"
#include "study/solve_point.hpp"
#include "textout/output.hpp"

namespace study {

namespace fs = std::filesystem;

namespace {

// The child: the program's run with the point's parameters.  Never returns.
[[noreturn]] void run_in_child(const point& p, const std::string& partial, int error_pipe,
                               pid_t parent, int threads) {
  // End with the study: a child whose parent has gone must not write on.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::dup2(error_pipe, STDERR_FILENO);
  ::close(error_pipe);
  const auto fail = [](const std::string& what) {
    const std::string line = "heom_study: " + what + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(126);
  };
  if (::chdir(partial.c_str()) != 0) fail("cannot enter " + partial);
  const int console = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (console < 0) fail("cannot create console.txt in " + partial);
  ::dup2(console, STDOUT_FILENO);
  ::close(console);
  if (threads > 0) omp_set_num_threads(threads);

  textout::start_output();
  point_results results;
  try {
    results = compute_point(p);
  } catch (const std::exception& e) {
    const std::string line = std::string("heom_study: ") + e.what() + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(124);
  }
  const int status = textout::end_of_run();
  if (status == 0) {
    try {
      std::string result = result_toml(p, observe(p, results), 0.0);
      if (results.steps)
        result += "steps_taken = " + std::to_string(results.steps->steps_taken) + "\nsteps_rejected = " +
                  std::to_string(results.steps->steps_rejected) + "\n";
      write_file_atomically("result.toml", result);
    } catch (const study_error& e) {
      const std::string line = std::string("heom_study: ") + e.what() + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
      ::_exit(125);
    }
  }
  ::_exit(status);
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "the run ended with exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("the run was ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
           ::strsignal(WTERMSIG(status)) + ")";
  return "the run ended abnormally";
}

// The last lines of what the run wrote on its error stream, on one line.
std::string error_text(const std::string& stderr_text) {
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

std::string result_toml(const point& p, const observables& values, double wall_seconds) {
  std::ostringstream o;
  o << "# point " << p.number << ": observables at full precision\n";
  for (const auto& [name, value] : named(values))
    if (std::isfinite(value)) o << name << " = " << shortest(value) << "\n";
  if (wall_seconds > 0) o << "wall_seconds = " << shortest(wall_seconds) << "\n";
  return o.str();
}

point_outcome run_point(const study_definition& s, const point& p, const std::string& dir,
                        int threads) {
  (void)s;
  point_outcome out;
  const std::string partial = partial_folder(dir, p.number);
  const std::string failure = failure_file(dir, p.number);
  std::error_code ec;
  fs::remove_all(partial, ec);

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
  const pid_t parent = ::getpid();
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return record_failure(std::string("cannot start the run: ") + std::strerror(errno));
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    run_in_child(p, partial, pipe_fds[1], parent, threads);
  }
  ::close(pipe_fds[1]);
  std::string errors;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    errors.append(buffer, static_cast<std::size_t>(n));
    (void)!::write(STDERR_FILENO, buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  out.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    const std::string text = error_text(errors);
    return record_failure(describe(status) + (text.empty() ? "" : ": " + text));
  }
  try {
    // The wall time is known only now.
    std::string result = read_file(partial + "/result.toml");
    result += "wall_seconds = " + shortest(out.wall_seconds) + "\n";
    write_file_atomically(partial + "/result.toml", result);
  } catch (const study_error& e) {
    return record_failure(e.what());
  }
  const std::string final_folder = point_folder(dir, p.number);
  if (::rename(partial.c_str(), final_folder.c_str()) != 0)
    return record_failure("cannot move the complete point into " + final_folder + ": " +
                          std::strerror(errno));
  fs::remove(failure, ec);
  out.ok = true;
  return out;
}

}  // namespace study
