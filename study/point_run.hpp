// One point of a study: one run of the program's code path with the point's
// parameters, in a process of its own, written into the study folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/observables.hpp"
#include "study/study_file.hpp"

namespace study {

struct point_outcome {
  bool ok = false;
  int stopped_by = 0;  // SIGINT or SIGTERM stopped it: incomplete, not failed
  std::string error;  // why it failed
  double wall_seconds = 0;
};

// Runs point `p` of study `s` into the prepared folder `dir` with `threads`
// threads (0: the machine's default).  The run happens in a child process
// (the output layer belongs to one process) whose working folder is the
// point's partial folder, with its console in console.txt.  A complete
// point is renamed into place (over a damaged folder of an earlier run) and
// its failure file removed; a failed one, and one whose records are not
// finite (study/finite_records.hpp), leaves its error text in the failure
// file and nothing else; an interrupted one leaves nothing.  result.toml is written once, by the
// child, with the wall time.  The child ends with this process.
point_outcome run_point(const study_definition& s, const point& p, const std::string& dir,
                        int threads);

// The key of result.toml that says why a relaxation point has no
// equilibrium_distance: its steady-state solve did not fit beside the run
// (memory_estimate.hpp), "skipped: the steady-state solve needs ...".
inline constexpr const char* distance_note_key = "equilibrium_distance_note";
// That note of complete point `number` in study folder `dir`; empty where
// there is none.
std::string distance_note(const std::string& dir, std::int32_t number);

// result.toml of a point: its observables at full precision, then
// `warnings = [...]` where the point has warnings (point_warnings).
std::string result_toml(const point& p, const driver::run_results& r, double wall_seconds);
std::string result_toml(const point& p, const observables& values, double wall_seconds,
                        const std::vector<std::string>& warnings = {});

}  // namespace study
