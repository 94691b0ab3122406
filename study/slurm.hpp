// A study on a cluster scheduled by Slurm.  One submission is one job array
// with a task per point still to compute (the array index is the point
// number), each task running `heom_study point` on its point, and one job
// that writes the summary once every task of the array has ended.  The
// study folder must lie on a file system that the login node and the
// compute nodes share, under the same path.
//
// Besides the study folder's own files a submission leaves in DIR/slurm/:
//   points.sh           the batch script of the array's tasks
//   summary.sh          the batch script of the summary job
//   submissions.txt     one line per job: "array JOB POINTS" or "summary JOB"
//   JOB_POINT.out       the log of the array task of point POINT
//   summary-JOB.out     the log of the summary job
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/process.hpp"
#include "study/study_file.hpp"

namespace study {

struct slurm_options {
  std::string partition;   // empty: the cluster's default partition
  std::string time_limit;  // of each task, in Slurm's notation; empty: the partition's default
  std::string memory;      // of each task (sbatch --mem); empty: the cluster's default
  int threads = 1;         // of each point: --cpus-per-task, and the run's threads
  int max_running = 0;     // at most this many tasks at once (the array's %K); 0: no limit
  std::vector<std::string> sbatch_options;  // more sbatch options, one argument each
};

struct slurm_submission {
  std::vector<std::int32_t> points;  // the points submitted
  std::vector<std::int32_t> queued;  // points left alone: a task of theirs is still queued
  std::string array_job;             // empty when no point needed a run
  std::string summary_job;
};

// Submits the points of `s` that are neither complete in `dir` nor queued
// from an earlier submission (throws study_error).  `program` is the
// heom_study executable the tasks run, by its absolute path.
slurm_submission submit_to_slurm(const study_definition& s, const std::string& dir,
                                 const slurm_options& options, const std::string& program);

// The state of every point of the study in `dir`: complete, running,
// pending, failed or incomplete, from the folder and from squeue.
std::string slurm_status(const std::string& dir);

// ---- parts, exposed for the tests ----

// The batch script of the array's tasks and of the summary job.
std::string points_batch_script(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& sbatch_argv);
std::string summary_batch_script(const std::string& program, const std::string& dir,
                                 const std::vector<std::string>& sbatch_argv);

// Point numbers (sorted) as Slurm's array index list: "0-3,5,7-9".
std::string index_ranges(const std::vector<std::int32_t>& points);
// Reads such a list back (throws study_error on anything else).
std::vector<std::int32_t> parse_index_ranges(const std::string& text);

// `text` as one word of a POSIX shell: in single quotes where needed.
std::string shell_word(const std::string& text);

// Appends `line` to DIR/slurm/submissions.txt; throws study_error naming the
// file and the system's reason when it cannot, its descriptor closed either
// way.
void append_submission(const std::string& dir, const std::string& line);

// run_command (study/process.hpp) runs sbatch and squeue.

}  // namespace study
