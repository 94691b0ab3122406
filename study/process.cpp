/*
 * Starts child processes, waits for them and reads what they write. Both public starters go
 * through start, which forks, applies the set-up in the child and listens on a report pipe: text
 * on it means failure, and its end without text means the child's work has begun. run_command
 * builds on this to capture a program's output. The stop-signal guard records signals in a
 * file-level variable, and wait_any returns early on a signal so that its caller can look at it.
 */
#include "study/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace study {

namespace {

// In the child, before anything else: a message for the parent on the
// set-up pipe, then the end.
[[noreturn]] void setup_failure(int report, const std::string& what) {
  // The child leaves through _exit, so output buffers and exit handlers copied by the fork are not
  // run a second time.
  const std::string line = what + ": " + std::strerror(errno);
  (void)!::write(report, line.data(), line.size());
  ::_exit(static_cast<int>(child_exit::setup_failed));
}

void redirect(int report, int target, const stream_setup& s, int flags) {
  int fd = -1;
  switch (s.how) {
    case stream_setup::kind::inherit:
      return;
    case stream_setup::kind::null:
      fd = ::open("/dev/null", flags);
      if (fd < 0) setup_failure(report, "cannot open /dev/null");
      break;
    case stream_setup::kind::fd:
      // The duplicate does not carry the close-on-exec flag, so the stream survives an exec even
      // when the pipe it came from does not.
      if (::dup2(s.fd, target) < 0) setup_failure(report, "cannot redirect a standard stream");
      return;
    case stream_setup::kind::file:
      fd = ::open(s.path.c_str(), flags | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) setup_failure(report, "cannot create " + s.path);
      break;
  }
  // open returns the lowest free descriptor, which is the target itself if that stream was closed;
  // closing it then would lose the stream just opened.
  if (fd != target) {
    if (::dup2(fd, target) < 0) setup_failure(report, "cannot redirect a standard stream");
    ::close(fd);
  }
}

// Everything a child does before its work, in the child.
void set_up_child(const process_setup& setup, pid_t parent, int report) {
  if (setup.dies_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the line above took effect.
    if (::getppid() != parent) ::_exit(static_cast<int>(child_exit::not_started));
  }
  // A fork inherits the parent's handlers, such as those of stop_signal_guard; with them a child
  // running a function would only record a stop signal and carry on.
  if (setup.default_stop_signals) {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
  }
  // Bound before the work begins, so threads that the child creates later inherit the same cores.
  if (!setup.cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : setup.cpus) CPU_SET(c, &set);
    // A core set the machine refuses leaves the child unbound: slower, not wrong.
    (void)::sched_setaffinity(0, sizeof set, &set);
  }
  // Entering the folder comes before the redirections, so a relative file name such as console.txt
  // is created inside it.
  if (!setup.folder.empty() && ::chdir(setup.folder.c_str()) != 0)
    setup_failure(report, "cannot enter " + setup.folder);
  redirect(report, STDIN_FILENO, setup.in, O_RDONLY);
  redirect(report, STDOUT_FILENO, setup.out, O_WRONLY);
  redirect(report, STDERR_FILENO, setup.err, O_WRONLY);
}

// Forks a child that sets itself up and then runs `work` (which does not
// return); waits for the set-up to succeed or fail.
pid_t start(const process_setup& setup, std::string& error, const std::function<void(int report)>& work) {
  int report[2];
  // Close-on-exec turns a successful exec into the end of this pipe, which tells the parent that
  // the program has started.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("cannot start a process: ") + std::strerror(errno);
    return -1;
  }
  // Read before the fork: a child asking for its parent later could already get the process that
  // adopted it.
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (child == 0) {
    ::close(report[0]);
    set_up_child(setup, parent, report[1]);
    work(report[1]);
    ::_exit(static_cast<int>(child_exit::not_started));
  }
  ::close(report[1]);
  std::string message;
  // Blocks until the child's write end is closed, by an exec, by start_function or by the child's
  // end.
  drain(report[0], [&](const char* p, std::size_t n) { message.append(p, n); });
  ::close(report[0]);
  // A child that reported a failure is waited for here so that it does not remain a zombie; the
  // caller gets no pid to wait for.
  if (!message.empty()) {
    (void)wait_for(child);
    error = message;
    return -1;
  }
  return child;
}

// volatile sig_atomic_t is a type that a signal handler may write. Zero means none yet, so SIGINT
// followed by SIGTERM stays SIGINT.
volatile std::sig_atomic_t arrived_signal = 0;
extern "C" void record_stop_signal(int sig) {
  if (arrived_signal == 0) arrived_signal = sig;
}
bool guard_in_place = false;

}  // namespace

bool process_end::interrupted() const {
  if (exited) return code == 128 + SIGINT || code == 128 + SIGTERM;
  return signal == SIGINT || signal == SIGTERM;
}

std::string process_end::describe(const std::string& what) const {
  if (exited) return what + " ended with exit status " + std::to_string(code);
  return what + " was ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
}

process_end process_end_of(int wait_status) {
  // A status that is neither an exit nor a signal keeps the defaults, for which ok() is false.
  process_end e;
  if (WIFEXITED(wait_status)) {
    e.exited = true;
    e.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    e.signal = WTERMSIG(wait_status);
  }
  return e;
}

pid_t start_program(const std::vector<std::string>& argv, const process_setup& setup, std::string& error) {
  if (argv.empty()) {
    error = "no program to start";
    return -1;
  }
  return start(setup, error, [&](int report) {
    std::vector<char*> args;
    // execvp takes pointers to non-const characters but does not change them; the strings belong
    // to argv, which outlives this call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when execvp failed, since on success it does not return.
    const std::string line = std::string(std::strerror(errno));
    (void)!::write(report, line.data(), line.size());
    ::_exit(static_cast<int>(child_exit::not_started));
  });
}

pid_t start_function(const std::function<int()>& body, const process_setup& setup, std::string& error) {
  // Closing the report pipe before the body runs lets the parent return at once instead of after
  // the body's end. Only the low eight bits of the body's result reach the parent.
  return start(setup, error, [&](int report) {
    ::close(report);  // set up: the parent goes on
    ::_exit(body());
  });
}

process_end wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // For a pid that is not a child to wait for, the default result has ok() false and
    // shell_status() 128 + 0 = 128.
    if (errno != EINTR) return {};
  }
  return process_end_of(status);
}

std::optional<ended_child> wait_any(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // This reaps whichever child ended, so a later wait_for on that pid finds nothing. The check
    // precedes the deadline, so a timeout of zero still looks once.
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid > 0) return ended_child{pid, process_end_of(status)};
    if (pid < 0 && errno != EINTR) return std::nullopt;  // no child at all
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    // Short naps: a signal cuts one short and the caller sees it at once.
    const auto nap = std::min<std::chrono::nanoseconds>(until - now, std::chrono::milliseconds(20));
    // A full nap of 20 ms becomes 0 s and 20000000 ns.
    timespec t{static_cast<time_t>(nap.count() / 1000000000), static_cast<long>(nap.count() % 1000000000)};
    if (::nanosleep(&t, nullptr) != 0 && errno == EINTR) return std::nullopt;
  }
}

void drain(int fd, const std::function<void(const char*, std::size_t)>& sink) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error other than an interruption ends the loop just as the end of the stream does,
    // and the caller is not told which it was.
    if (n <= 0) return;
    sink(buffer, static_cast<std::size_t>(n));
  }
}

command_result run_command(const std::vector<std::string>& argv) {
  command_result r;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    return r;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    r.error = std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return r;
  }
  process_setup setup;
  setup.out = stream_setup::to_fd(out_pipe[1]);
  setup.err = stream_setup::to_fd(err_pipe[1]);
  setup.dies_with_parent = false;  // sbatch and squeue finish what they began
  // The parent's write ends are closed after the start; otherwise neither pipe would ever end.
  const pid_t pid = start_program(argv, setup, r.error);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return r;
  }
  r.started = true;
  // Both pipes at once: a child that fills one while this reads the other
  // would wait for ever.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  char buffer[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips a negative descriptor and clears its revents. A hang-up is reported without
      // being asked for, and the read below then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Descriptors are still open here only when poll itself failed.
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // A program killed by signal 9 gives 128 + 9 = 137.
  r.exit_status = wait_for(pid).shell_status();
  return r;
}

stop_signal_guard::stop_signal_guard() {
  if (guard_in_place) throw std::logic_error("stop_signal_guard: one at a time");
  guard_in_place = true;
  // Cleared before the handlers are installed, so a signal recorded under an earlier guard is not
  // reported again.
  arrived_signal = 0;
  struct sigaction action {};
  // The flags stay zero, without SA_RESTART, so a signal interrupts nanosleep, poll and read with
  // EINTR; the loops above decide whether to retry or return.
  action.sa_handler = record_stop_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &old_int_);
  ::sigaction(SIGTERM, &action, &old_term_);
}

stop_signal_guard::~stop_signal_guard() {
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
  guard_in_place = false;
}

int stop_signal_guard::signal() const { return arrived_signal; }

}  // namespace study
