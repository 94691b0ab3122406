// A whole study on this machine: several points at once, each in its own
// process with its own thread team, never more threads than cores.
#pragma once

#include <string>
#include <vector>

#include "study/schedule.hpp"
#include "study/study_file.hpp"
#include "study/team_probe.hpp"

namespace study {

struct run_options {
  int concurrent = 0;       // 0: by the rule
  int threads = 0;          // 0: by the rule
  std::string executable;   // this program, to start the point processes
  std::string plot_command; // draws the figures; empty: none
};

// Runs every point that is not complete (damaged ones included), then
// writes the summary and the figures.  Progress goes to the error stream.
// Returns the exit status: 0 when every point is complete and the figures
// asked for are drawn, 1 otherwise, 128 + the signal when SIGINT or SIGTERM
// stopped it (the points then running stay incomplete, never failed; the
// summary is written without figures).  Throws study_error before anything
// is written when a point needs more than 80 % of the memory, the options
// ask for too many threads, or another process writes the folder.
int run_study(const study_definition& s, const std::string& dir, const run_options& options);

}  // namespace study
