/*
 * Keeps a study's state entirely on disk, so that separate processes can share it and a later run
 * can go on from it. prepare_folder ties a folder to one study file and must come before a
 * folder_lock, which creates its lock files but not the folder. A point under way has a hidden
 * folder whose name tells its machine and process; from that name alone points_in_progress and
 * remove_stale_partials decide whether its owner still lives. check_point judges a point afresh
 * from its files at each call, with nothing cached.
 */
#include "study/folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>

#include <toml++/toml.h>

namespace study {

namespace fs = std::filesystem;

namespace {

std::string why() { return std::strerror(errno); }

void make_directory(const std::string& path) {
  std::error_code ec;
  if (fs::exists(path, ec) && !fs::is_directory(path, ec))
    throw study_error(path + ": is a file, not a folder; give a folder (new or of this study) for the results");
  // Creates missing parents too, and reports no error for a folder that is already there.
  fs::create_directories(path, ec);
  if (!ec) return;
  // Name the file that stands where a folder of the path must be.
  for (fs::path p = fs::path(path).parent_path(); !p.empty() && p != p.parent_path(); p = p.parent_path())
    if (fs::exists(p) && !fs::is_directory(p))
      throw study_error(path + ": cannot create the folder: " + p.string() + " is a file, not a folder");
  throw study_error(path + ": cannot create the folder: " + ec.message());
}

}  // namespace

// Reads in binary, so that prepare_folder can compare study files byte for byte. An empty file
// gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw study_error(path + ": cannot read: " + why());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file_atomically(const std::string& path, const std::string& text) {
  // The temporary file lies beside its target because rename() cannot cross file systems; the
  // process id keeps two writers of one path apart.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw study_error(path + ": cannot write: " + why());
  std::size_t done = 0;
  // write() may take only part of the text, so each round goes on from `done`; a call interrupted
  // by a signal is simply repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before close() and unlink(), either of which may change errno.
      const std::string reason = why();
      ::close(fd);
      ::unlink(tmp.c_str());
      throw study_error(path + ": cannot write: " + reason);
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash of the machine could leave
  // the final name on an empty or partial file.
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

bool prepare_folder(const std::string& dir, const study_definition& s) {
  std::error_code ec;
  // symlink_status looks at the link itself and exists at what it points to, so both tests hold
  // only for a link that leads nowhere.
  if (fs::is_symlink(fs::symlink_status(dir, ec)) && !fs::exists(dir, ec)) {
    const fs::path target = fs::read_symlink(dir, ec);
    throw study_error(dir + ": a symbolic link to " + target.string() +
                      ", which does not exist; give a folder (new or of this study) for the results");
  }
  make_directory(dir);
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    throw study_error(dir + ": the output folder is not writable: " + why());
  const std::string remembered = dir + "/study.toml";
  bool made = false;
  if (::access(remembered.c_str(), F_OK) != 0) {
    // Not a study folder yet: only an empty folder becomes one, so that no
    // file of the user's is overwritten (another process may be making it
    // a study folder at this moment: its study.toml.new-PID is no file of
    // the user's).
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("study.toml.new-", 0) == 0) continue;
      throw study_error(dir + ": not a study folder (no study.toml), and not empty (it holds " + name +
                        "); give a new or empty folder, or the folder of this study");
    }
    if (ec) throw study_error(dir + ": cannot read the folder: " + ec.message());
    // Remember the study.  Another process may do the same at the same
    // moment; link() lets exactly one of them in.
    const std::string tmp = remembered + ".new-" + std::to_string(::getpid());
    // The helper's own temporary file is then study.toml.new-PID.tmp-PID, which also begins with
    // study.toml.new-, so another process scanning the folder passes over both names.
    write_file_atomically(tmp, s.text);
    // link() fails where the name exists, while rename() would replace the other process's file.
    // Its errno is kept because unlink() may change it.
    const int linked = ::link(tmp.c_str(), remembered.c_str());
    const int error = errno;
    ::unlink(tmp.c_str());
    // EEXIST only means that another process came first; whether it brought the same study is
    // settled by the comparison below.
    if (linked != 0 && error != EEXIST)
      throw study_error(remembered + ": cannot write: " + std::strerror(error));
    made = linked == 0;
  }
  // Checked on every path, also just after losing the race above. The comparison is of bytes, so
  // even a changed comment in the study file makes it another study.
  if (read_file(remembered) != s.text)
    throw study_error(dir + ": the folder holds the results of another study file (" + remembered +
                      " differs from " + s.path + "); choose another folder");
  make_directory(dir + "/points");
  make_directory(dir + "/failed");
  return made;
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
  // Signal 0 delivers nothing and only asks whether the process exists; EPERM means that it does,
  // under another user.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The line reads "PID (NAME) STATE ...", and NAME may itself hold spaces and parentheses, so the
  // last ')' is sought: in "42 (a) b) Z 1" the state two places after it is Z. When the line
  // cannot be read, the process counts as living.
  const auto close = text.rfind(')');
  return !(close != std::string::npos && close + 2 < text.size() && (text[close + 2] == 'Z' || text[close + 2] == 'X'));
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  std::string h(name);
  // The name becomes part of a file name in which '-' parts host from process id, so node-7 turns
  // into node_7.
  for (char& c : h)
    if (c == '/' || c == '-') c = '_';
  return h;
}

// Must agree with parse_partial: point 7 on node_7 in process 4242 gives
// .0007.partial-node_7-4242.
std::string partial_folder(const std::string& dir, std::int32_t number) {
  return dir + "/points/." + point_name(number) + ".partial-" + host_name() + "-" +
         std::to_string(::getpid());
}

std::string point_name(std::int32_t number) {
  std::string s = std::to_string(number);
  // Pads to four digits but never cuts: 7 becomes 0007, and 12345 stays as it is.
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return s;
}

std::string point_folder(const std::string& dir, std::int32_t number) {
  return dir + "/points/" + point_name(number);
}

std::string failure_file(const std::string& dir, std::int32_t number) {
  return dir + "/failed/" + point_name(number) + ".txt";
}

namespace {

// The values that result.toml holds for every point that ran to its end
// with finite records.
const char* const result_keys[] = {"elements", "rho11", "rho22", "re_rho12", "im_rho12"};
// Those of a point of [system] (study/nlevel_point.hpp), whose record is
// populations.dat.
const char* const nlevel_result_keys[] = {"elements", "trace_drift"};

// What is wrong with the files of a point folder; empty when nothing is.
std::string damage_of(const std::string& folder) {
  std::error_code ec;
  for (const char* name : {"parameters.toml", "result.toml"})
    if (!fs::is_regular_file(folder + "/" + name, ec)) return std::string(name) + " is missing";
  const std::string result = folder + "/result.toml";
  toml::table values;
  try {
    values = toml::parse(read_file(result), result);
  } catch (const toml::parse_error& e) {
    return "result.toml cannot be read: " + std::string(e.description()) + " (line " +
           std::to_string(e.source().begin.line) + ")";
  } catch (const study_error& e) {
    return e.what();
  }
  if (values.empty()) return "result.toml is empty";
  // The presence of this one key chooses which set of values the file must hold.
  const bool nlevel = values.contains("trace_drift");
  if (nlevel && !fs::is_regular_file(folder + "/populations.dat", ec)) return "populations.dat is missing";
  for (const char* key : nlevel ? std::span<const char* const>(nlevel_result_keys) : std::span<const char* const>(result_keys)) {
    const toml::node* n = values.get(key);
    // Integers are accepted beside floats, so a value written as plain 0 does not count as
    // missing.
    if (!n || !(n->is_integer() || n->is_floating_point())) return std::string("result.toml lacks ") + key;
  }
  return "";
}

// The parts of a partial folder's name .NNNN.partial-HOST-PID.
struct partial_name {
  std::int32_t number = -1;
  std::string host;
  long pid = 0;
};
std::optional<partial_name> parse_partial(const std::string& name) {
  const auto at = name.find(".partial-");
  const auto dash = name.rfind('-');
  // ".partial-" has nine characters, so the host starts at at + 9. In .0007.partial-node_7-4242,
  // at is 5, the host runs from 14 to 19 and dash is 20. A dash before at + 9 is the marker's own,
  // which means the process id is absent.
  if (name.empty() || name[0] != '.' || at == std::string::npos || at < 2 || dash < at + 9) return std::nullopt;
  partial_name p;
  p.number = static_cast<std::int32_t>(std::strtol(name.c_str() + 1, nullptr, 10));
  p.host = name.substr(at + 9, dash - (at + 9));
  // Text that is no number gives 0, which callers take for no living process.
  p.pid = std::strtol(name.c_str() + dash + 1, nullptr, 10);
  return p;
}

}  // namespace

point_check check_point(const std::string& dir, std::int32_t number) {
  std::error_code ec;
  const std::string folder = point_folder(dir, number);
  // The point folder is looked at before the failure file, so an old failure text does not hide a
  // point that has since been completed.
  if (fs::is_directory(folder, ec)) {
    std::string damage = damage_of(folder);
    if (damage.empty()) return {point_state::complete, ""};
    return {point_state::damaged, "points/" + point_name(number) + "/" + damage};
  }
  const std::string failure = failure_file(dir, number);
  if (fs::exists(failure, ec)) {
    std::string text;
    try {
      text = read_file(failure);
    } catch (const study_error& e) {
      // A failure file that cannot be read still marks the point as failed, with the reading error
      // as its text.
      text = e.what();
    }
    return {point_state::failed, text};
  }
  return {point_state::incomplete, ""};
}

bool point_is_complete(const std::string& dir, std::int32_t number) {
  return check_point(dir, number).state == point_state::complete;
}

std::vector<std::int32_t> points_in_progress(const std::string& dir) {
  std::vector<std::int32_t> numbers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir + "/points", ec)) {
    const auto p = parse_partial(entry.path().filename().string());
    if (p && p->host == host_name() && p->pid > 0 && process_lives(static_cast<pid_t>(p->pid)))
      numbers.push_back(p->number);
  }
  // Two processes may be computing the same point; unique() drops only neighbours, so the sort
  // must come first.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

void remove_stale_partials(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir + "/points", ec)) {
    const auto p = parse_partial(entry.path().filename().string());
    if (!p) continue;
    // Only this machine's processes can be asked whether they still live.
    if (p->host != host_name()) continue;
    // The test for pid > 0 matters because kill() with 0 addresses the caller's own process group
    // and would succeed, making a malformed name look alive.
    if (p->pid > 0 && process_lives(static_cast<pid_t>(p->pid))) continue;
    fs::remove_all(entry.path(), ec);
  }
}

namespace {

int open_lock(const std::string& path) {
  // Opened without truncation, so that the process id recorded by a holder survives. O_CLOEXEC
  // matters because a started program that inherited the descriptor would share the lock and could
  // keep it after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw study_error(path + ": cannot create the lock: " + why());
  return fd;
}

// 1: locked; 0: another process holds it; -1: the file system has no locks.
int try_lock(int fd, int operation) {
  if (::flock(fd, operation | LOCK_NB) == 0) return 1;
  return errno == EWOULDBLOCK ? 0 : -1;
}

long recorded_pid(const std::string& path) {
  try {
    return std::strtol(read_file(path).c_str(), nullptr, 10);
  } catch (const study_error&) {
    return 0;
  }
}

std::string run_holder_text(long pid) {
  return pid > 0 ? "a local run of the study (process " + std::to_string(pid) + ")" : "a local run of the study";
}

}  // namespace

// Takes .lock before .points.lock and never blocks on either: a lock still held after the tries
// below ends in an error, not a wait.
folder_lock::folder_lock(const std::string& dir, kind k) {
  const std::string study_path = dir + "/.lock", points_path = dir + "/.points.lock";
  try {
    if (k != kind::point_writer) {
      study_fd_ = open_lock(study_path);
      const int got = try_lock(study_fd_, LOCK_EX);
      if (got < 0) throw study_error(study_path + ": cannot lock the folder: " + why());
      if (got == 0) {
        // A positive result is the run's process id, -1 a local run whose id is unknown, and 0 no
        // local run, which leaves another kind of writer.
        const long run = local_run_holding(dir);
        throw study_error(dir + ": " +
                          (run != 0 ? run_holder_text(run) + " is using this folder; wait for it to end, or stop it"
                                    : "another run of the study, a submission or a summary is using this folder; "
                                      "wait for it to end"));
      }
    }
    if (k == kind::study_writer) return;
    points_fd_ = open_lock(points_path);
    if (k == kind::local_run) {
      // `status` takes a shared lock for an instant to look for a local run:
      // a few tries tell it from points that run on their own.
      int got = try_lock(points_fd_, LOCK_EX);
      // Up to 20 further tries 5 ms apart, so about 0.1 s in all; a file system without locks (-1)
      // ends the tries at once.
      for (int attempt = 0; got == 0 && attempt < 20; ++attempt) {
        ::usleep(5000);
        got = try_lock(points_fd_, LOCK_EX);
      }
      if (got < 0) throw study_error(points_path + ": cannot lock the folder: " + why());
      if (got == 0)
        throw study_error(dir + ": points of the study are being computed by other processes (heom_study point, "
                                "or tasks of a submission); wait for them to end");
      // Written only once the lock is held and not cleared on release, so the number means
      // something only while the lock is taken. Readers therefore try the lock first.
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(points_fd_, 0) != 0 || ::pwrite(points_fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        throw study_error(points_path + ": cannot write: " + why());
      return;
    }
    const int got = try_lock(points_fd_, LOCK_SH);
    if (got != 0) return;  // locked, or a file system without locks: go on as before them
    const long holder = recorded_pid(points_path);
    // The parent's exclusive lock already covers this process, so it goes on without one of its
    // own.
    if (holder > 0 && holder == static_cast<long>(::getppid())) {
      // A point process of the local run that holds the folder.
      ::close(points_fd_);
      points_fd_ = -1;
      return;
    }
    throw study_error(dir + ": " + run_holder_text(holder) +
                      " is computing its points; wait for it to end, or stop it");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the descriptors are closed here.
    if (study_fd_ >= 0) ::close(study_fd_);
    if (points_fd_ >= 0) ::close(points_fd_);
    throw;
  }
}

folder_lock::~folder_lock() {
  if (study_fd_ >= 0) ::close(study_fd_);
  if (points_fd_ >= 0) ::close(points_fd_);
}

long local_run_holding(const std::string& dir) {
  const std::string path = dir + "/.points.lock";
  // Opened without O_CREAT, so that merely asking leaves no lock file behind.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Only an exclusive holder, a local run, turns a shared lock away; points run on their own hold
  // it shared and do not count here.
  const int got = try_lock(fd, LOCK_SH);
  ::close(fd);  // also lets go of a shared lock just taken
  if (got != 0) return 0;
  const long pid = recorded_pid(path);
  // The lock may be held before the id has been written; -1 then still tells callers that a run is
  // there.
  return pid > 0 ? pid : -1;
}

}  // namespace study
