// The child processes of heom_study: how they start, how they end, and the
// stop-signal guard.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "study/process.hpp"
#include "study/schedule.hpp"

namespace {

namespace fs = std::filesystem;

// Each script runs in a real /bin/sh child, and its process_end is checked in four ways. Exit
// status 130 or 143 counts as an interrupt just as signal 2 or 15 does, while signal 9 does not.
TEST(ProcessEnd, NamesHowAChildEnded) {
  struct row {
    const char* script;
    bool ok, interrupted;
    // A signal becomes 128 plus its number: SIGTERM gives 128 + 15 = 143, the same as a plain exit
    // 143, so only the text tells the two apart.
    int shell_status;
    const char* text;
  };
  // Exits, signals, and the statuses with which heom_study ends on an interrupt.
  const row rows[] = {
      {"exit 0", true, false, 0, "the child ended with exit status 0"},
      {"exit 3", false, false, 3, "the child ended with exit status 3"},
      {"exit 130", false, true, 130, "the child ended with exit status 130"},
      {"exit 143", false, true, 143, "the child ended with exit status 143"},
      {"kill -INT $$", false, true, 130, "the child was ended by signal 2 (Interrupt)"},
      {"kill -TERM $$", false, true, 143, "the child was ended by signal 15 (Terminated)"},
      {"kill -KILL $$", false, false, 137, "the child was ended by signal 9 (Killed)"},
  };
  for (const row& r : rows) {
    std::string error;
    const pid_t pid = study::start_program({"/bin/sh", "-c", r.script}, {}, error);
    ASSERT_GT(pid, 0) << error;
    // The wait also reaps the child, so none is left over for the wait_any test, which takes
    // whichever child ends.
    const study::process_end end = study::wait_for(pid);
    EXPECT_EQ(end.ok(), r.ok) << r.script;
    EXPECT_EQ(end.interrupted(), r.interrupted) << r.script;
    EXPECT_EQ(end.shell_status(), r.shell_status) << r.script;
    EXPECT_EQ(end.describe("the child"), r.text) << r.script;
  }
}

TEST(StartProcess, SetsUpFolderStreamsAndCoresOrSaysWhyNot) {
  // The process id in the name keeps test runs side by side out of each other's folder.
  const fs::path here = fs::temp_directory_path() / ("heom_process_test_" + std::to_string(::getpid()));
  fs::create_directories(here);
  study::process_setup setup;
  setup.folder = here.string();
  setup.out = study::stream_setup::to_file("out.txt");  // in the child's folder
  const int cpu = study::this_machine().cpus.at(0);  // one this process may use
  setup.cpus = {cpu};
  std::string error;
  // The script's three lines of output show the folder, the core list as Linux reports it, and an
  // input at its end: read fails at once and prints eof.
  pid_t pid = study::start_program({"/bin/sh", "-c", "pwd; grep Cpus_allowed_list /proc/self/status; read x || echo eof"},
                                   setup, error);
  ASSERT_GT(pid, 0) << error;
  EXPECT_TRUE(study::wait_for(pid).ok());
  std::ifstream in(here / "out.txt");
  std::stringstream text;
  text << in.rdbuf();
  // canonical resolves symbolic links in the temporary path, because pwd may print the resolved
  // one.
  EXPECT_EQ(text.str(), fs::canonical(here).string() + "\nCpus_allowed_list:\t" + std::to_string(cpu) + "\neof\n");

  // A program that cannot be executed, a folder that cannot be entered: no
  // process, and the reason.
  pid = study::start_program({"/no/such/program"}, {}, error);
  // The failed execution is reported by the start itself, not as an exit status to be waited for.
  EXPECT_EQ(pid, -1);
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  setup.folder = (here / "missing").string();
  pid = study::start_function([] { return 0; }, setup, error);
  EXPECT_EQ(pid, -1);
  EXPECT_NE(error.find("cannot enter"), std::string::npos) << error;

  // A function in a child: its return value is the exit status.
  setup.folder.clear();
  // With the folder cleared, the relative out.txt would no longer lie in the test's own folder.
  setup.out = study::stream_setup::null();
  pid = study::start_function([] { return static_cast<int>(study::child_exit::result_not_written); }, setup, error);
  ASSERT_GT(pid, 0) << error;
  EXPECT_EQ(study::wait_for(pid).code, 125);
  fs::remove_all(here);
}

TEST(WaitAny, ReturnsAChildOrNothingWithinItsTime) {
  std::string error;
  const pid_t pid = study::start_program({"/bin/sh", "-c", "exit 7"}, {}, error);
  ASSERT_GT(pid, 0) << error;
  std::optional<study::ended_child> ended;
  // At most 600 waits of 100 ms give a slow machine a minute; the loop ends with the first child
  // returned.
  for (int i = 0; i < 600 && !ended; ++i) ended = study::wait_any(std::chrono::milliseconds(100));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->pid, pid);
  EXPECT_EQ(ended->end.code, 7);
  // No child left: nothing, at once.
  EXPECT_FALSE(study::wait_any(std::chrono::milliseconds(100)).has_value());
}

TEST(StopSignalGuard, RecordsTheFirstSignalAndRestoresTheHandlers) {
  struct sigaction before {};
  // A null new action only reads the current handler, for the comparison at the end.
  sigaction(SIGTERM, nullptr, &before);
  {
    const study::stop_signal_guard guard;
    EXPECT_EQ(guard.signal(), 0);
    EXPECT_THROW(study::stop_signal_guard second, std::logic_error);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    // raise returns after the handler has run, so both signals have arrived by now; the later
    // SIGINT does not replace SIGTERM.
    EXPECT_EQ(guard.signal(), SIGTERM);
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  const study::stop_signal_guard again;  // one at a time, and again afterwards
  EXPECT_EQ(again.signal(), 0);
}

}  // namespace
