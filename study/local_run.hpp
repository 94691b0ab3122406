// A whole study on this machine: several points at once, each in its own
// process with its own thread team, never more threads than cores.
#pragma once

#include <cstdint>
#include <string>

#include "study/study_file.hpp"

namespace study {

struct machine {
  int cores = 1;              // cores this process may run on
  std::uint64_t memory = 0;   // bytes of physical memory
};
machine this_machine();

// How many points run at once and with how many threads each.
struct schedule {
  int concurrent = 1;
  int threads = 1;
};

// The rule: a point's threads meet after every stage of every step, so a
// core does the most work in a small team.  With at least as many points as
// cores every point gets one thread; with fewer points the cores are shared
// out evenly.  Concurrency is further limited by memory (the largest point
// times the number at once within 80 % of the memory).  Options override
// either number; more threads than cores in all are refused (throws
// study_error).
schedule choose_schedule(const study_definition& s, std::size_t points_to_run, const machine& m,
                         int concurrent_option, int threads_option);

// Rough wall time of one point with `threads` threads, in seconds.
double estimated_seconds(const point& p, int threads);

// Throws study_error when a point cannot fit this machine's memory.
void check_memory(const study_definition& s, const machine& m);

struct run_options {
  int concurrent = 0;       // 0: by the rule
  int threads = 0;          // 0: by the rule
  std::string executable;   // this program, to start the point processes
  std::string plot_command; // draws the figures; empty: none
};

// Runs every point that is not complete, then writes the summary and the
// figures.  Progress goes to the error stream.  Returns the exit status: 0
// when every point is complete, 1 otherwise.
int run_study(const study_definition& s, const std::string& dir, const run_options& options);

}  // namespace study
