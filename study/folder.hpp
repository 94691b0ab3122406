// The study folder:
//   study.toml             the study file it belongs to, byte for byte
//   points/NNNN/           each complete point (the six files, console.txt,
//                          parameters.toml, result.toml)
//   points/.NNNN.partial-HOST-PID/  a point being computed by process PID on
//                          machine HOST; renamed when complete
//   failed/NNNN.txt        the error text of a point whose last run failed
//   summary.csv, figures/
//   .lock                  held by a local run or a submission (the study's writer)
//   .points.lock           held by a local run (exclusive) or by points run on
//                          their own (shared); holds the local run's process id
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/study_file.hpp"

namespace study {

// Creates the folder where needed and makes sure it belongs to `s`: a new
// (or empty) folder remembers the study file; a folder of another study
// file, a folder that holds anything but a study, and an unwritable one are
// refused (throws study_error) with nothing written.  Returns true when this
// call made the folder a study folder (wrote study.toml).
bool prepare_folder(const std::string& dir, const study_definition& s);

// Reads the study a folder belongs to (throws study_error).
study_definition study_of_folder(const std::string& dir);

std::string point_name(std::int32_t number);  // 0007
std::string point_folder(const std::string& dir, std::int32_t number);
// The folder in which this process computes a point.
std::string partial_folder(const std::string& dir, std::int32_t number);
std::string host_name();
std::string failure_file(const std::string& dir, std::int32_t number);

// What the folder holds of a point.  A point folder counts as complete only
// when its result.toml reads back with the values every point has; one
// that does not is damaged, and is redone like a failed point.
enum class point_state { incomplete, complete, damaged, failed };
struct point_check {
  point_state state = point_state::incomplete;
  std::string why;  // damaged: what is wrong; failed: the failure file's text
};
point_check check_point(const std::string& dir, std::int32_t number);
bool point_is_complete(const std::string& dir, std::int32_t number);

// The points that processes of this machine are computing now (their
// partial folders' owners live), in increasing order.
std::vector<std::int32_t> points_in_progress(const std::string& dir);

// Removes the folders of points in progress that no live process owns.
void remove_stale_partials(const std::string& dir);

// Writes `text` to `path` through a temporary file renamed into place, so
// that a reader never sees half a file.  Throws study_error on failure.
void write_file_atomically(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// The locks of a study folder (flock, so that a process that ends, killed
// or not, leaves none behind).  A writer of the whole study (a local run, a
// submission, a summary) holds `.lock` alone; a local run also holds
// `.points.lock` alone, and a point run on its own (a Slurm task, or
// `heom_study point`) holds it shared, so that neither computes what the
// other does.  The point processes that a local run starts are its own:
// they find their parent's process id in `.points.lock`.
class folder_lock {
 public:
  enum class kind {
    study_writer,  // .lock, exclusive
    local_run,     // .lock and .points.lock, exclusive; records this process's id
    point_writer,  // .points.lock shared, unless this process's parent holds it
  };
  // Throws study_error, naming the holder, when another process holds what
  // this one needs.
  folder_lock(const std::string& dir, kind k);
  ~folder_lock();
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;

 private:
  int study_fd_ = -1, points_fd_ = -1;
};

// The process id of the local run that holds the folder, 0 if none.
long local_run_holding(const std::string& dir);

}  // namespace study
