// Output streams, named files, allocation and the ways the process ends.
//
// Records go straight to the operating system: one write() per record with
// its CR LF, no buffering in this process, so a finished record is in its
// file even when the run ends abnormally afterwards.
#include "textout/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace textout {

std::string decimal(std::int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

namespace {

struct output_stream {
  std::int32_t unit = 0;
  std::string name;
  int fd = -1;
  bool is_file = false;      // opened by name (the console and error stream are not)
  bool cut_pending = false;  // cut the file right after the next record
  bool read_only = false;    // an existing file we may read but not write
  bool closed = false;       // closed by close_file (fd no longer ours)
  std::mutex lock;           // held while one record is written
};

struct stream_table {
  std::mutex lock;  // guards the map while locking is switched on
  // Shared: a record in flight keeps its stream alive while close_file
  // takes it out of the table.
  std::map<std::int32_t, std::shared_ptr<output_stream>> streams;
  std::atomic<bool> locking{false};

  stream_table() {
    add(console_unit, "standard output", STDOUT_FILENO, false);
    add(error_unit, "standard error", STDERR_FILENO, false);
  }

  output_stream& add(std::int32_t unit, std::string name, int fd, bool is_file) {
    auto s = std::make_shared<output_stream>();
    s->unit = unit;
    s->name = std::move(name);
    s->fd = fd;
    s->is_file = is_file;
    output_stream& ref = *s;
    streams[unit] = std::move(s);
    return ref;
  }

  output_stream* find(std::int32_t unit) {
    const auto it = streams.find(unit);
    return it == streams.end() ? nullptr : it->second.get();
  }

  std::shared_ptr<output_stream> share(std::int32_t unit) {
    const auto it = streams.find(unit);
    return it == streams.end() ? nullptr : it->second;
  }
};

// Never destroyed: a stop may happen anywhere, static destructors included.
stream_table& table() {
  static stream_table* t = new stream_table();
  return *t;
}

std::unique_lock<std::mutex> lock_if_enabled(std::mutex& m) {
  if (table().locking.load(std::memory_order_acquire)) return std::unique_lock<std::mutex>(m);
  return std::unique_lock<std::mutex>(m, std::defer_lock);
}

// Hands all of `data` to the system, continuing after interruptions and
// partial writes.  False when the system refuses.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const char* error_text(int number) {
  switch (number) {
    case error::no_memory: return "insufficient virtual memory";
    case error::size_overflow: return "Cannot allocate array - overflow on array size calculation.";
    case error::already_allocated: return "allocatable array is already allocated";
    case error::file_not_found: return "file not found, unit %d, file %s";
    case error::permission_denied: return "permission to access file denied, unit %d, file %s";
    case error::no_such_device: return "no such device, unit %d, file %s";
    case error::file_exists: return "cannot overwrite existing file, unit %d, file %s";
    case error::bad_file_name: return "file name specification error, unit %d, file %s";
    case error::open_failure: return "open failure, unit %d, file %s";
    case error::write_failure: return "error during write, unit %d, file %s";
    case error::write_read_only: return "write to READONLY file, unit %d, file %s";
    case error::close_failure: return "CLOSE error, unit %d, file %s";
    default: return "unknown error";
  }
}

// Releases every file on a stop path.  The entries stay in the table (a
// record in flight may hold the lock of one of them); the process ends right
// after.  Failures of close() can no longer be reported there and are
// ignored.  The console and the error stream keep their descriptors, which
// belong to the process.
void close_all_streams_quietly() {
  for (auto& [unit, s] : table().streams) {
    if (s->is_file && s->fd >= 0) {
      ::close(s->fd);
      s->fd = -1;
    }
  }
}

// The fatal error report: one line on the error stream, every stream
// closed, exit status = error number.  Written without the stream locks: the
// failing record may hold one of them, the error stream's included.
[[noreturn]] void fatal_report(int number, std::int32_t unit, const std::string& name) {
  std::string text = error_text(number);
  const std::string placeholder = "unit %d, file %s";
  const auto at = text.find(placeholder);
  if (at != std::string::npos)
    text.replace(at, placeholder.size(), "unit " + decimal(unit) + ", file " + name);
  const std::string line = "two_level_heom: fatal error " + decimal(number) + ": " + text + "\r\n";
  write_all(STDERR_FILENO, line.data(), line.size());
  close_all_streams_quietly();
  std::exit(number);
}

std::string name_of(std::int32_t unit) {
  output_stream* s = table().find(unit);
  return s ? s->name : std::string("(not open)");
}

int open_error_number(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return error::file_not_found;
    case EACCES:
    case EPERM:
    case EROFS: return error::permission_denied;
    case ENXIO:
    case ENODEV: return error::no_such_device;
    case EEXIST: return error::file_exists;
    case ENAMETOOLONG:
    case EINVAL: return error::bad_file_name;
    default: return error::open_failure;
  }
}

}  // namespace

void start_output() { (void)table(); }

void enable_stream_locking() { table().locking.store(true, std::memory_order_release); }

void open_file(std::int32_t unit, std::string_view name) {
  stream_table& t = table();
  const std::string path(name);
  {
    auto guard = lock_if_enabled(t.lock);
    // The console and the error stream are not opened by name, and a unit
    // holds one file at a time.
    if (unit == console_unit || unit == error_unit || t.find(unit) != nullptr)
      fatal_report(error::open_failure, unit, path);
  }
  if (path.find('\0') != std::string::npos) fatal_report(error::bad_file_name, unit, path);

  // Status "unknown": an existing file is opened as it is, at its first
  // byte; a missing one is created.
  bool existed = true;
  bool read_only = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    existed = false;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      // A file we may read but not write is opened for reading: the refusal
      // comes with its first record.
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      read_only = fd >= 0;
    }
    if (fd < 0) fatal_report(open_error_number(err), unit, path);
  }

  // Only a regular file is cut; a device or a pipe as target is written as
  // it is.
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

  auto guard = lock_if_enabled(t.lock);
  output_stream& s = t.add(unit, path, fd, true);
  s.cut_pending = existed && regular && !read_only;
  s.read_only = read_only;
}

void (*after_lookup_hook)(std::int32_t unit) = nullptr;

void write_record(std::int32_t unit, std::string_view characters) {
  stream_table& t = table();
  std::shared_ptr<output_stream> s;
  {
    auto guard = lock_if_enabled(t.lock);
    s = t.share(unit);
  }
  if (s == nullptr) fatal_report(error::open_failure, unit, "(not open)");
  if (after_lookup_hook != nullptr) after_lookup_hook(unit);

  auto guard = lock_if_enabled(s->lock);
  // Closed since it was looked up: the unit is not open any more, and its
  // descriptor may already belong to another file.
  if (s->closed) fatal_report(error::open_failure, unit, "(not open)");
  if (s->read_only) fatal_report(error::write_read_only, unit, s->name);

  std::string buffer;
  buffer.reserve(characters.size() + 2);
  buffer.append(characters);
  buffer.append("\r\n");
  if (!write_all(s->fd, buffer.data(), buffer.size())) fatal_report(error::write_failure, unit, s->name);

  if (s->cut_pending) {
    // Nothing of the file's earlier contents stays behind its first record.
    const off_t end = ::lseek(s->fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(s->fd, end) != 0) fatal_report(error::write_failure, unit, s->name);
    s->cut_pending = false;
  }
}

void close_file(std::int32_t unit) {
  stream_table& t = table();
  std::shared_ptr<output_stream> s;
  {
    auto guard = lock_if_enabled(t.lock);
    const auto it = t.streams.find(unit);
    if (it == t.streams.end() || !it->second->is_file) return;
    s = std::move(it->second);
    t.streams.erase(it);
  }
  // Waits for a record in flight; a record that found the stream before it
  // left the table sees it closed.
  auto guard = lock_if_enabled(s->lock);
  const int fd = s->fd;
  s->fd = -1;
  s->closed = true;
  // After close() the descriptor is released even when interrupted.
  if (::close(fd) != 0 && errno != EINTR) fatal_report(error::close_failure, unit, s->name);
}

void report_conversion_error(std::int32_t unit) {
  std::string name;
  {
    auto guard = lock_if_enabled(table().lock);
    name = name_of(unit);
  }
  write_record(error_unit, "two_level_heom: output conversion error, unit " + decimal(unit) + ", file " + name);
}

void stop_with_message(std::string_view text) {
  write_record(error_unit, text);
  close_all_streams_quietly();
  // The run could not do its work: that is not a success.
  std::exit(1);
}

void fatal_error(int number, std::int32_t unit) { fatal_report(number, unit, name_of(unit)); }

int end_of_run() {
  stream_table& t = table();
  for (;;) {
    std::int32_t unit = 0;
    bool found = false;
    {
      auto guard = lock_if_enabled(t.lock);
      for (const auto& [u, s] : t.streams) {
        if (s->is_file) {
          unit = u;
          found = true;
          break;
        }
      }
    }
    if (!found) break;
    close_file(unit);
  }
  return 0;
}

void* allocate_with_status(std::uint64_t count, std::uint64_t size, int& status) noexcept {
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    status = error::size_overflow;
    return nullptr;
  }
  status = 0;
  if (bytes == 0) return nullptr;  // empty storage
  if (bytes > static_cast<std::uint64_t>(SIZE_MAX)) {
    status = error::no_memory;
    return nullptr;
  }
  void* p = nullptr;
  if (::posix_memalign(&p, 64, static_cast<std::size_t>(bytes)) != 0) {
    status = error::no_memory;
    return nullptr;
  }
  return p;
}

void* allocate(std::uint64_t count, std::uint64_t size) {
  int status = 0;
  void* p = allocate_with_status(count, size, status);
  if (status != 0) fatal_error(status);
  return p;
}

void release(void* storage) noexcept { std::free(storage); }

}  // namespace textout
