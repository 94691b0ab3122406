/*
 * Keeps a study's state on disk, where file and folder names carry the meaning: a point's folder
 * marks it complete, a text file marks it failed, and a hidden folder names the host and process
 * working on it. Preparing a folder ties it to one study file before the subfolders are made.
 * Later calls work out status from the names alone, so the functions that build names and the
 * cleanup that takes them apart must agree.
 */
#include "study/folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace study {

namespace fs = std::filesystem;

namespace {

// Reads errno, so call it before any other call that may change it; the writers below save its
// text before they clean up.
std::string why() { return std::strerror(errno); }

void make_directory(const std::string& path) {
  std::error_code ec;
  if (fs::exists(path, ec) && !fs::is_directory(path, ec))
    throw study_error(path + ": is a file, not a folder; give a folder (new or of this study) for the results");
  // Creates missing parents as well, and reports no error when the folder already exists.
  fs::create_directories(path, ec);
  if (!ec) return;
  // Name the file that stands where a folder of the path must be.
  for (fs::path p = fs::path(path).parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path())
    if (fs::exists(p) && !fs::is_directory(p))
      throw study_error(path + ": cannot create the folder: " + p.string() + " is a file, not a folder");
  throw study_error(path + ": cannot create the folder: " + ec.message());
}

}  // namespace

// Binary mode keeps the bytes as they are, which the comparison with the study text in
// prepare_folder relies on.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw study_error(path + ": cannot read: " + why());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file_atomically(const std::string& path, const std::string& text) {
  // The temporary file sits beside its target, so the rename stays within one folder, and the
  // process number keeps two writers on a machine apart.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw study_error(path + ": cannot write: " + why());
  std::size_t done = 0;
  // write() may take only part of the text: if 6 of 10 bytes go out, the next turn sends 4 from
  // offset 6. An empty text skips the loop and leaves an empty file.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = why();
      ::close(fd);
      ::unlink(tmp.c_str());
      throw study_error(path + ": cannot write: " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that after a crash the final name does not stand for
  // contents that never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string reason = why();
    ::unlink(tmp.c_str());
    throw study_error(path + ": cannot write: " + reason);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string reason = why();
    ::unlink(tmp.c_str());
    throw study_error(path + ": cannot write: " + reason);
  }
}

void prepare_folder(const std::string& dir, const study_definition& s) {
  make_directory(dir);
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw study_error(dir + ": the output folder is not writable: " + why());
  const std::string remembered = dir + "/study.toml";
  if (::access(remembered.c_str(), F_OK) != 0) {
    // A new folder: remember the study.  Another process may do the same at
    // the same moment; link() lets exactly one of them in.
    const std::string tmp = remembered + ".new-" + std::to_string(::getpid());
    // The text is complete under a private name before link() publishes it. Unlike rename(),
    // link() fails when the target exists, so a study file already there is not replaced.
    write_file_atomically(tmp, s.text);
    const int linked = ::link(tmp.c_str(), remembered.c_str());
    // Saved here because unlink() may change errno.
    const int error = errno;
    ::unlink(tmp.c_str());
    if (linked != 0 && error != EEXIST)
      throw study_error(remembered + ": cannot write: " + std::strerror(error));
  }
  // Runs for new and old folders alike, so a process that lost the race (EEXIST) also checks what
  // the winner wrote. The subfolders come after it, and a refused folder gains none.
  if (read_file(remembered) != s.text)
    throw study_error(dir + ": the folder holds the results of another study file (" + remembered +
                      " differs from " + s.path + "); choose another folder");
  make_directory(dir + "/points");
  make_directory(dir + "/failed");
}

study_definition study_of_folder(const std::string& dir) {
  const std::string remembered = dir + "/study.toml";
  if (::access(remembered.c_str(), F_OK) != 0)
    throw study_error(dir + ": not a study folder (no study.toml)");
  return parse_study(read_file(remembered), remembered);
}

// A process that has ended but not been waited for yet (a zombie) writes
// nothing any more.
bool process_lives(pid_t pid) {
  // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
  // belongs to another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The state letter follows the command name in parentheses. That name may itself contain ')', so
  // the last one is sought. If the file cannot be read, the process counts as living and its
  // folder is kept.
  const auto close = text.rfind(')');
  return !(close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X'));
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  std::string h(name);
  // A '-' separates host and process number in partial folder names and a '/' would split the
  // path, so node-7 becomes node_7.
  for (char& c : h)
    if (c == '/' || c == '-') c = '_';
  return h;
}

std::string partial_folder(const std::string& dir, std::int32_t number) {
  return dir + "/points/." + point_name(number) + ".partial-" + host_name() + "-" +
         std::to_string(::getpid());
}

std::string point_name(std::int32_t number) {
  std::string s = std::to_string(number);
  // Pads 7 to 0007 and leaves 12345 whole; the test also keeps the unsigned 4 - size from
  // wrapping.
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return s;
}

std::string point_folder(const std::string& dir, std::int32_t number) {
  return dir + "/points/" + point_name(number);
}

std::string failure_file(const std::string& dir, std::int32_t number) {
  return dir + "/failed/" + point_name(number) + ".txt";
}

bool point_is_complete(const std::string& dir, std::int32_t number) {
  std::error_code ec;
  // Existence is the whole test, so a folder may get this name only once its contents are
  // finished.
  return fs::is_directory(point_folder(dir, number), ec);
}

bool point_has_failed(const std::string& dir, std::int32_t number) {
  std::error_code ec;
  return fs::exists(failure_file(dir, number), ec);
}

void remove_stale_partials(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir + "/points", ec)) {
    const std::string name = entry.path().filename().string();
    const auto at = name.find(".partial-");
    const auto dash = name.rfind('-');
    // In .0007.partial-node_7-4242, at is 5 and the host starts at 14, past the 9 characters of
    // the marker; the last dash, at 20, ends it. Without a second dash, rfind finds the marker's
    // own at 13, and the entry is skipped.
    if (name.empty() || name[0] != '.' || at == std::string::npos || dash < at + 9) continue;
    // Only this machine's processes can be asked whether they still live.
    if (name.substr(at + 9, dash - (at + 9)) != host_name()) continue;
    const long pid = std::strtol(name.c_str() + dash + 1, nullptr, 10);
    if (pid > 0 && process_lives(static_cast<pid_t>(pid))) continue;
    fs::remove_all(entry.path(), ec);
  }
}

folder_lock::folder_lock(const std::string& dir) {
  const std::string path = dir + "/.lock";
  // The lock belongs to the open descriptor, not to the file's existence, so a leftover .lock
  // blocks nobody. O_CLOEXEC keeps started programs from inheriting the descriptor and holding the
  // lock on.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw study_error(path + ": cannot create the lock: " + why());
  // LOCK_NB refuses at once instead of waiting. The descriptor is closed by hand because a
  // constructor that throws gets no destructor call.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    throw study_error(dir + ": another run of the study is using this folder");
  }
}

folder_lock::~folder_lock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace study
