// The parts of the Slurm submission that run without Slurm: the array index
// lists, shell words, the command runner, and the task's batch script run by
// /bin/sh with a stand-in for heom_study.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "study/slurm.hpp"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(IndexRanges, ListsAndReadsBack) {
  const struct {
    std::vector<std::int32_t> points;
    const char* text;
  } cases[] = {
      {{0}, "0"},
      {{0, 1, 2}, "0-2"},
      {{0, 2, 5}, "0,2,5"},
      {{0, 1, 2, 3, 5, 7, 8, 9}, "0-3,5,7-9"},
      {{9, 10, 11, 12, 1000}, "9-12,1000"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(study::index_ranges(c.points), c.text);
    EXPECT_EQ(study::parse_index_ranges(c.text), c.points) << c.text;
  }
}

TEST(IndexRanges, RejectsWhatItNeverWrites) {
  for (const char* text : {"a", "1,", ",1", "3-1", "1--2", "-1", "1 2", "1-"})
    EXPECT_THROW(study::parse_index_ranges(text), study::study_error) << text;
}

// Every word, quoted, comes back unchanged through a real shell, and a word
// with shell syntax in it is not executed.
TEST(ShellWord, RoundTripsThroughTheShell) {
  const std::vector<std::string> words{
      "plain",      "/abs/path/heom_study", "with space", "it's",   "$(touch pwned)", "`touch pwned`",
      "a\"b",       "semi;colon",           "back\\slash", "*",     "~",              "",
      "new\nline",  "'",                    "''",          "%A_%a", "--time=1:00",    "tab\there"};
  std::string script = "for w in";
  for (const std::string& w : words) script += " " + study::shell_word(w);
  script += "; do printf '%s\\0' \"$w\"; done";
  const fs::path here = fs::temp_directory_path() / ("shell_word_" + std::to_string(::getpid()));
  fs::create_directories(here);
  const std::string cd_and_run = "cd " + study::shell_word(here.string()) + " && " + script;
  const study::command_result r = study::run_command({"/bin/sh", "-c", cd_and_run});
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> back;
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = r.out.find('\0', start)) != std::string::npos; start = end + 1)
    back.push_back(r.out.substr(start, end - start));
  EXPECT_EQ(back, words);
  EXPECT_FALSE(fs::exists(here / "pwned"));
  fs::remove_all(here);
}

TEST(RunCommand, ReportsStatusStreamsAndFailures) {
  // Both streams at once, well beyond a pipe's buffer, are read without a deadlock.
  study::command_result r = study::run_command(
      {"/bin/sh", "-c", "i=0; while [ $i -lt 20000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done; exit 3"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out.substr(0, 10), "out0\nout1\n");
  EXPECT_EQ(r.err.substr(r.err.size() - 9), "err19999\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20000);

  r = study::run_command({"/bin/sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 128 + 15);

  // The arguments reach the program as they are: no shell in between.
  r = study::run_command({"printf", "%s|", "a b", "$(x)", "*"});
  EXPECT_EQ(r.out, "a b|$(x)|*|");

  r = study::run_command({"no-such-program-heom"});
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error, "");
}

// The task script, run by /bin/sh as Slurm would, with a stand-in for
// heom_study that records its arguments and ends as told.
class PointsScript : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("points_script_" + std::to_string(::getpid()));
    fs::remove_all(root);
    study = root / "a study's folder";  // a quote and spaces: the script must quote them
    fs::create_directories(study / "failed");
    fs::create_directories(study / "slurm");
    program = root / "heom study";
    write(program,
          "#!/bin/sh\n"
          "printf '%s\\n' \"$@\" > \"$ARGS_FILE\"\n"
          "case $END in\n"
          "  signal) kill -KILL $$ ;;\n"
          "  term) kill -TERM $$ ;;\n"
          "  own-failure) echo 'its own error text' > \"$OWN_FAILURE\"; exit 1 ;;\n"
          "  *) exit \"$END\" ;;\n"
          "esac\n");
    fs::permissions(program, fs::perms::owner_all);
    script = study / "slurm" / "points.sh";
    write(script, study::points_batch_script(program.string(), study.string(),
                                             {"sbatch", "--array=0-2", script.string()}));
  }
  void TearDown() override { fs::remove_all(root); }

  int run(const std::string& end) {
    const std::string env = "SLURM_ARRAY_TASK_ID=12 SLURM_ARRAY_JOB_ID=345 SLURM_CPUS_PER_TASK=3 END=" + end +
                            " ARGS_FILE=" + study::shell_word((root / "args").string()) +
                            " OWN_FAILURE=" + study::shell_word((study / "failed" / "0012.txt").string());
    const study::command_result r =
        study::run_command({"/bin/sh", "-c", env + " /bin/sh " + study::shell_word(script.string())});
    EXPECT_TRUE(r.started);
    return r.exit_status;
  }

  fs::path root, study, program, script;
};

TEST_F(PointsScript, RunsThePointOfItsArrayIndex) {
  EXPECT_EQ(run("0"), 0);
  EXPECT_EQ(read(root / "args"), "point\n" + (study / "study.toml").string() + "\n--out\n" + study.string() +
                                     "\n--index\n12\n--threads\n3\n");
  EXPECT_FALSE(fs::exists(study / "failed" / "0012.txt"));
}

TEST_F(PointsScript, KeepsTheRunsOwnErrorText) {
  EXPECT_EQ(run("own-failure"), 1);
  EXPECT_EQ(read(study / "failed" / "0012.txt"), "its own error text\n");
}

TEST_F(PointsScript, RecordsARunThatLeftNoErrorText) {
  const struct {
    const char* end;
    int status;
  } cases[] = {{"signal", 137}, {"2", 2}};
  for (const auto& c : cases) {
    fs::remove(study / "failed" / "0012.txt");
    EXPECT_EQ(run(c.end), c.status);
    EXPECT_EQ(read(study / "failed" / "0012.txt"),
              "Slurm task 345_12 ended with exit status " + std::to_string(c.status) +
                  " before the point was complete (log: " + study.string() + "/slurm/345_12.out)\n")
        << c.end;
  }
  // A run ended by SIGTERM (Slurm's time limit or scancel) is told as
  // stopped by Slurm, also where the signal reached the run and not the
  // script's shell (as here; Slurm signals the processes one by one).
  fs::remove(study / "failed" / "0012.txt");
  EXPECT_EQ(run("term"), 143);
  EXPECT_EQ(read(study / "failed" / "0012.txt"),
            "Slurm task 345_12 ended with exit status 143 (stopped by Slurm: time limit or scancel) before the point "
            "was complete (log: " + study.string() + "/slurm/345_12.out)\n");
  // A killed run cannot have written its text: an older one is replaced.
  write(study / "failed" / "0012.txt", "an earlier attempt's text\n");
  EXPECT_EQ(run("signal"), 137);
  EXPECT_NE(read(study / "failed" / "0012.txt").find("exit status 137"), std::string::npos);
}

}  // namespace

namespace {

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The record of a submission: appended where it can be, refused with the
// system's reason where it cannot (a full device, a missing folder), and no
// descriptor left open either way.
TEST(AppendSubmission, RecordsOrRefusesWithoutLeakingItsDescriptor) {
  const fs::path root = fs::temp_directory_path() / ("append_submission_" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct target {
    const char* name;
    void (*prepare)(const fs::path& dir);
    const char* reason;  // "" when the line is recorded
  } const cases[] = {
      {"writable", [](const fs::path& dir) { fs::create_directories(dir / "slurm"); }, ""},
      {"full device",
       [](const fs::path& dir) {
         fs::create_directories(dir / "slurm");
         fs::create_symlink("/dev/full", dir / "slurm" / "submissions.txt");
       },
       "No space left on device"},
      {"no slurm folder", [](const fs::path& dir) { fs::create_directories(dir); }, "No such file or directory"},
  };
  for (const target& c : cases) {
    const fs::path dir = root / c.name;
    c.prepare(dir);
    const std::size_t before = open_descriptors();
    std::string message;
    for (int round = 0; round < 3; ++round) {
      try {
        study::append_submission(dir.string(), "array 17 0-3");
      } catch (const study::study_error& e) {
        message = e.what();
      }
    }
    EXPECT_EQ(open_descriptors(), before) << c.name;
    if (*c.reason == '\0') {
      EXPECT_EQ(message, "") << c.name;
      EXPECT_EQ(read(dir / "slurm" / "submissions.txt"), "array 17 0-3\narray 17 0-3\narray 17 0-3\n");
    } else {
      EXPECT_NE(message.find((dir / "slurm" / "submissions.txt").string() +
                             ": cannot record the submission \"array 17 0-3\": " + c.reason),
                std::string::npos)
          << c.name << ": " << message;
    }
  }
  fs::remove_all(root);
}

}  // namespace
