#include "teamsync/run_delay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace teamsync {

namespace {

// The calling thread's schedstat file, opened on first use and closed when
// the thread ends (not inherited by programs the process starts).
struct schedstat_file {
  int fd = -2;  // -2: not tried yet, -1: not available
  ~schedstat_file() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::int64_t run_queue_delay_ns() {
  thread_local schedstat_file file;
  if (file.fd == -2) file.fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return -1;
  // "run-time wait-time timeslices\n", each a decimal count.
  char text[96];
  const ssize_t n = ::pread(file.fd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  text[n] = '\0';
  char* end = nullptr;
  std::strtoll(text, &end, 10);
  if (end == text) return -1;
  char* wait_end = nullptr;
  const long long wait = std::strtoll(end, &wait_end, 10);
  if (wait_end == end || wait < 0) return -1;
  return static_cast<std::int64_t>(wait);
}

}  // namespace teamsync
