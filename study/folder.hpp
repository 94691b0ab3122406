// The study folder:
//   study.toml             the study file it belongs to, byte for byte
//   points/NNNN/           each complete point (the six files, console.txt,
//                          parameters.toml, result.toml)
//   points/.NNNN.partial-HOST-PID/  a point being computed by process PID on
//                          machine HOST; renamed when complete
//   failed/NNNN.txt        the error text of a point whose last run failed
//   summary.csv, figures/
#pragma once

#include <cstdint>
#include <string>

#include "study/study_file.hpp"

namespace study {

// Creates the folder where needed and makes sure it belongs to `s`: a new
// folder remembers the study file, a folder of another study file is
// refused, an unwritable one too (throws study_error).
void prepare_folder(const std::string& dir, const study_definition& s);

// Reads the study a folder belongs to (throws study_error).
study_definition study_of_folder(const std::string& dir);

std::string point_name(std::int32_t number);  // 0007
std::string point_folder(const std::string& dir, std::int32_t number);
// The folder in which this process computes a point.
std::string partial_folder(const std::string& dir, std::int32_t number);
std::string host_name();
std::string failure_file(const std::string& dir, std::int32_t number);
bool point_is_complete(const std::string& dir, std::int32_t number);
bool point_has_failed(const std::string& dir, std::int32_t number);

// Removes the folders of points in progress that no live process owns.
void remove_stale_partials(const std::string& dir);

// Writes `text` to `path` through a temporary file renamed into place, so
// that a reader never sees half a file.  Throws study_error on failure.
void write_file_atomically(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// Holds an exclusive lock on the folder for a local run of the whole study.
class folder_lock {
 public:
  explicit folder_lock(const std::string& dir);  // throws if another run holds it
  ~folder_lock();
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace study
