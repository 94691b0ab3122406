// Child processes of heom_study: a point's run, the point processes of a
// local study, sbatch and squeue, the figures' command.  One way to start
// them (bound to a set of cores, standard streams from /dev/null, a pipe or
// a file, ending with this process) and one way to wait for them.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace study {

// The exit statuses a child of heom_study chooses itself (the program's
// run has its own, from textout, below these).
enum class child_exit : int {
  ok = 0,
  diverged = 123,            // the point's records are not finite (study/finite_records.hpp)
  computation_failed = 124,  // a solve failed or a file could not be written
  result_not_written = 125,  // result.toml could not be written
  setup_failed = 126,        // the child could not enter its folder or open its console
  not_started = 127,         // exec failed, or the parent had gone before the child began
};

// How a child ended.
struct process_end {
  bool exited = false;  // by exit (with `code`), else by `signal`
  int code = -1;
  int signal = 0;
  bool ok() const { return exited && code == 0; }
  // As a shell reports it: the exit status, or 128 + the signal.
  int shell_status() const { return exited ? code : 128 + signal; }
  // Whether it was stopped by an interrupt: SIGINT or SIGTERM, or the exit
  // status 130 / 143 with which heom_study itself ends on one.
  bool interrupted() const;
  // "the run ended with exit status 3", "the run was ended by signal 9 (Killed)".
  std::string describe(const std::string& what) const;
};
process_end process_end_of(int wait_status);

// Where a child's standard stream goes.
struct stream_setup {
  enum class kind { inherit, null, fd, file } how = kind::null;
  int fd = -1;        // kind::fd: duplicated onto the stream
  std::string path;   // kind::file: created or truncated
  static stream_setup inherit() { return {kind::inherit, -1, {}}; }
  static stream_setup null() { return {kind::null, -1, {}}; }
  static stream_setup to_fd(int f) { return {kind::fd, f, {}}; }
  static stream_setup to_file(std::string p) { return {kind::file, -1, std::move(p)}; }
};

struct process_setup {
  std::vector<int> cpus;         // bound to these cores; empty: unbound
  std::string folder;            // working folder; empty: this one
  stream_setup in = stream_setup::null(), out = stream_setup::inherit(), err = stream_setup::inherit();
  bool dies_with_parent = true;  // SIGKILL when this process ends
  bool default_stop_signals = true;  // SIGINT and SIGTERM back to their default action
};

// Starts `argv[0]` (searched in PATH when it has no '/') with `argv`.  On
// failure returns -1 with `error` set (exec failures included: the child
// reports them through a pipe before it ends).
pid_t start_program(const std::vector<std::string>& argv, const process_setup& setup, std::string& error);

// Runs `body` in a forked copy of this process and ends the child with the
// status that `body` returns.  Returns -1 with `error` set on failure.
pid_t start_function(const std::function<int()>& body, const process_setup& setup, std::string& error);

// Waits for child `pid` (retrying when a signal interrupts the wait).
process_end wait_for(pid_t pid);

// Waits up to `timeout` for any child to end; nothing when none ended in
// that time, when a signal arrived, or when there is no child.
struct ended_child {
  pid_t pid;
  process_end end;
};
std::optional<ended_child> wait_any(std::chrono::milliseconds timeout);

// Reads `fd` to its end (retrying on signals), handing each piece to `sink`.
void drain(int fd, const std::function<void(const char*, std::size_t)>& sink);

// A program run to its end with its standard output and error captured.
struct command_result {
  bool started = false;  // false: the program could not be executed (see `error`)
  int exit_status = -1;  // its exit status, or 128 + the signal that ended it
  std::string out, err;  // what it wrote to its standard output and error
  std::string error;
};
command_result run_command(const std::vector<std::string>& argv);

// SIGINT and SIGTERM, while an object of this class lives, only record
// that they arrived (the first such signal is kept); the handlers in place
// before come back when it ends.  One at a time.
class stop_signal_guard {
 public:
  stop_signal_guard();
  ~stop_signal_guard();
  stop_signal_guard(const stop_signal_guard&) = delete;
  stop_signal_guard& operator=(const stop_signal_guard&) = delete;
  // The signal that arrived, 0 if none.
  int signal() const;

 private:
  struct sigaction old_int_ {}, old_term_ {};
};

}  // namespace study
