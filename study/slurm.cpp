/*
 * Turns a study folder into two Slurm jobs and later reports how its points stand. A submission
 * prepares and locks the folder, reads submissions.txt and, when that holds records, squeue, and
 * picks the points that are neither complete nor queued. It then writes and submits the array
 * script, records the job, and does the same for a summary job that depends on the array. The
 * status report joins the same records and queue listing with the state of each point in the
 * folder. Both commands rely on submissions.txt to link a point number to a job id, so its line
 * format ties the writer to the reader.
 */
#include "study/slurm.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "study/folder.hpp"

namespace study {

namespace fs = std::filesystem;

namespace {

// Starts with a slash because it is appended directly to a folder path that has no trailing one.
constexpr const char* slurm_subfolder = "/slurm";

// An sbatch command line as comment lines of a batch script, one option a
// line, each word quoted for the shell so that the lines can be pasted.
std::string command_comment(const std::vector<std::string>& argv) {
  std::string text;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    // Every word after the first ends the line before it with a backslash and opens a new comment
    // line, so {"sbatch", "--parsable"} gives "#   sbatch \" and then "#     --parsable".
    text += i == 0 ? "#   " : " \\\n#     ";
    text += shell_word(argv[i]);
  }
  return text + "\n";
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there, hence
// below 0x20, and an accented folder name would be refused.
bool has_control_character(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The job id that `sbatch --parsable` prints: "ID" or "ID;CLUSTER".
std::string job_id_of(const std::string& out) {
  // Without any of these separators the search gives npos and substr keeps the whole text.
  // "812;main" and "812" followed by a newline both give "812".
  std::string id = out.substr(0, out.find_first_of(";\r\n"));
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw study_error("sbatch printed no job id, but: " + out);
  return id;
}

// Text up to the first newline, without trailing spaces or carriage returns. Text with no newline
// is taken whole, and empty text stays empty.
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The lines of a command's messages, joined into one.
std::string message_lines(const std::string& text) {
  std::string joined, line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    // The line holds no newline any more, so first_line serves only to trim its end; a line of
    // nothing but spaces becomes empty and is dropped.
    line = first_line(line);
    if (line.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += line;
  }
  return joined;
}

// One line for an error message. A command that never started has no exit status to report, so its
// start error is given instead; otherwise stderr is preferred and stdout is used only when stderr
// says nothing.
std::string command_failure(const std::vector<std::string>& argv, const command_result& r) {
  if (!r.started) return "cannot run " + argv[0] + ": " + r.error;
  std::string why = message_lines(r.err);
  if (why.empty()) why = message_lines(r.out);
  return argv[0] + " failed with exit status " + std::to_string(r.exit_status) +
         (why.empty() ? "" : ": " + why);
}

// One line of submissions.txt. The points stay empty for a summary job.
struct submission_record {
  std::string kind;  // "array" or "summary"
  std::string job;
  std::vector<std::int32_t> points;
};

// The jobs of earlier submissions in file order, or none when the file does not exist. A line of
// another kind or with a field missing is skipped, but an array line whose point list cannot be
// parsed throws study_error.
std::vector<submission_record> read_submissions(const std::string& dir) {
  std::vector<submission_record> records;
  const std::string path = dir + slurm_subfolder + "/submissions.txt";
  std::error_code ec;
  if (!fs::exists(path, ec)) return records;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    submission_record r;
    std::string points;
    // A field that is not there leaves its string empty, which the tests below rely on. "array 812
    // 0-2,5" gives job 812 with the points 0, 1, 2 and 5.
    words >> r.kind >> r.job >> points;
    if (r.kind == "array" && !r.job.empty() && !points.empty()) {
      r.points = parse_index_ranges(points);
      records.push_back(r);
    } else if (r.kind == "summary" && !r.job.empty()) {
      records.push_back(r);
    }
  }
  return records;
}

}  // namespace

void append_submission(const std::string& dir, const std::string& line) {
  const std::string path = dir + slurm_subfolder + "/submissions.txt";
  const std::string text = line + "\n";
  const auto refuse = [&](int error) {
    throw study_error(path + ": cannot record the submission \"" + line + "\": " + std::strerror(error));
  };
  // O_APPEND puts each write at the current end of the file, so earlier records are kept; the file
  // is created on the first submission, but its folder must already exist.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) refuse(errno);
  // The descriptor is closed whatever happens, and the error reported is the
  // first one (close would overwrite errno).
  std::size_t written = 0;
  int error = 0;
  // write may take only part of the text, so the loop goes on from what has been written. An
  // interrupted call is repeated.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO stands in for it; going on instead could loop
      // forever.
      error = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // A failed close can be the first sign of a failed write, so it counts unless an error is
  // already held. EINTR is not taken as a failure, and close is not repeated, since on Linux the
  // descriptor is already released by then.
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) refuse(error);
}

namespace {

// The effective user's name, or the numeric id when the user database has no entry; squeue's
// --user takes either.
std::string user_name() {
  if (const passwd* pw = ::getpwuid(::geteuid())) return pw->pw_name;
  return std::to_string(::geteuid());
}

// This user's jobs that squeue lists (pending, running and the like), each
// array task on its own: job id -> array task id ("N/A" for a plain job) ->
// state.
struct queue_view {
  bool available = false;
  std::string why;  // when not available
  std::map<std::string, std::map<std::string, std::string>> jobs;
};

queue_view read_queue() {
  queue_view q;
  // Without --array squeue folds pending tasks into one line with an index range, and the lookup
  // by single point number in queued_points would miss them.
  const std::vector<std::string> argv{"squeue", "--noheader", "--array", "--user=" + user_name(),
                                      "--format=%F|%K|%T"};
  const command_result r = run_command(argv);
  if (!r.started || r.exit_status != 0) {
    q.why = command_failure(argv, r);
    return q;
  }
  // Set even when squeue lists nothing: an empty list means that the jobs have ended, while an
  // unavailable queue means that nothing is known about them.
  q.available = true;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const auto a = line.find('|');
    // When the first bar is missing the search starts at npos and finds nothing, so the test below
    // covers both. For "812|5|RUNNING" the bars are at 3 and 5, giving job 812, task 5 and the
    // state RUNNING.
    const auto b = line.find('|', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    q.jobs[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = first_line(line.substr(b + 1));
  }
  return q;
}

// Point -> its task's state, for the points whose task squeue still lists.
std::map<std::int32_t, std::string> queued_points(const std::vector<submission_record>& records,
                                                  const queue_view& q) {
  // A point may occur in several records after repeated submissions. Only tasks still listed enter
  // the map, and a later record replaces the state from an earlier one. An unavailable queue has
  // no jobs, so the result is then empty.
  std::map<std::int32_t, std::string> queued;
  for (const submission_record& r : records) {
    if (r.kind != "array") continue;
    const auto job = q.jobs.find(r.job);
    if (job == q.jobs.end()) continue;
    for (const std::int32_t p : r.points) {
      const auto task = job->second.find(std::to_string(p));
      if (task != job->second.end()) queued[p] = task->second;
    }
  }
  return queued;
}

// States that slurm_status shows as running; any other state of a listed task is shown as pending.
bool is_running_state(const std::string& state) {
  return state == "RUNNING" || state == "COMPLETING" || state == "CONFIGURING" || state == "STAGE_OUT";
}

std::string absolute_folder(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::absolute(dir, ec);
  if (ec) throw study_error(dir + ": " + ec.message());
  // Normalizing "x/study/" keeps the final slash, and the last component would then be empty,
  // which would spoil the job names made from it. The root folder keeps its only slash.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void write_script(const std::string& path, const std::string& text) {
  write_file_atomically(path, text);
  // chmod is not subject to the umask, so the script gets exactly these permissions.
  if (::chmod(path.c_str(), 0755) != 0)
    throw study_error(path + ": cannot make it executable: " + std::strerror(errno));
}

// What a submission writes before its job array is submitted, taken back
// when the array is not (sbatch refuses it, a script cannot be written): a
// refused submission leaves the folder as it found it.
class submission_undo {
 public:
  // Must be built before prepare_folder, because whether the folder existed can only be seen
  // before that call may create it.
  explicit submission_undo(std::string dir) : dir_(std::move(dir)) {
    std::error_code ec;
    dir_existed_ = fs::exists(dir_, ec);
  }
  ~submission_undo() {
    // The default is to undo: every exception or return before keep() ends up here. The removals
    // take an error_code, so a failed one does not throw out of the destructor.
    if (kept_) return;
    std::error_code ec;
    const std::string slurm_dir = dir_ + slurm_subfolder, script = slurm_dir + "/points.sh";
    if (script_noted_) {
      // The optional tells a script that was there but empty, which is written back, from no
      // earlier script, which means the new one is removed.
      if (script_before_)
        try {
          write_script(script, *script_before_);
        } catch (const study_error&) {
        }
      else
        fs::remove(script, ec);
    }
    if (slurm_noted_ && !slurm_existed_) fs::remove(slurm_dir, ec);  // only when empty
    if (!study_made) return;
    // A folder this submission made a study folder: back to what it was.
    fs::remove(dir_ + "/study.toml", ec);
    // fs::remove deletes a folder only when it is empty, so points or failure files keep their
    // folders. The contents go before the study folder itself, which could not be removed
    // otherwise.
    fs::remove(dir_ + "/points", ec);
    fs::remove(dir_ + "/failed", ec);
    fs::remove(dir_ + "/.lock", ec);
    if (!dir_existed_) fs::remove(dir_, ec);
  }
  submission_undo(const submission_undo&) = delete;
  submission_undo& operator=(const submission_undo&) = delete;

  bool study_made = false;  // prepare_folder wrote study.toml
  // To be called before the slurm folder is created, or it would seem to have existed already and
  // be left behind.
  void note_slurm_folder() {
    std::error_code ec;
    slurm_noted_ = true;
    slurm_existed_ = fs::exists(dir_ + slurm_subfolder, ec);
  }
  // To be called before the new points.sh is written, since it keeps the text that the new one
  // replaces.
  void note_points_script() {
    script_noted_ = true;
    try {
      const std::string script = dir_ + slurm_subfolder + "/points.sh";
      std::error_code ec;
      if (fs::exists(script, ec)) script_before_ = read_file(script);
    } catch (const study_error&) {
    }
  }
  void keep() { kept_ = true; }

 private:
  std::string dir_;
  bool dir_existed_ = false, slurm_noted_ = false, slurm_existed_ = false, script_noted_ = false, kept_ = false;
  std::optional<std::string> script_before_;
};

}  // namespace

// ---- parts ----

std::string shell_word(const std::string& text) {
  // Empty text is not plain: unquoted it would vanish from the command line instead of being an
  // empty argument.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("@%+=:,./_-", c) != nullptr;
  });
  if (plain) return text;
  std::string word = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + "'";
}

std::string index_ranges(const std::vector<std::int32_t>& points) {
  std::string text;
  // Each pass takes the longest run of consecutive numbers from i to j. For {4, 5, 9} the first
  // run ends at j = 1 and gives "4-5", the second is 9 alone, and the result is "4-5,9". No points
  // give empty text.
  for (std::size_t i = 0; i < points.size();) {
    std::size_t j = i;
    while (j + 1 < points.size() && points[j + 1] == points[j] + 1) ++j;
    if (!text.empty()) text += ',';
    text += std::to_string(points[i]);
    if (j > i) text += '-' + std::to_string(points[j]);
    i = j + 1;
  }
  return text;
}

std::vector<std::int32_t> parse_index_ranges(const std::string& text) {
  std::vector<std::int32_t> points;
  const char* p = text.data();
  const char* end = p + text.size();
  // Reads one number at p and moves p past it. from_chars accepts a minus sign, so negative values
  // are refused here, as is a number too large for 32 bits.
  const auto number = [&](std::int32_t& value) {
    const auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc() || next == p || value < 0)
      throw study_error("not a list of point numbers: \"" + text + "\"");
    p = next;
  };
  // For "0-2,5" the first pass reads 0, the dash and 2, adds 0, 1 and 2 and steps over the comma;
  // the second adds 5. Empty text gives an empty list.
  while (p < end) {
    std::int32_t first = 0, last = 0;
    number(first);
    last = first;
    if (p < end && *p == '-') {
      ++p;
      number(last);
      if (last < first) throw study_error("not a list of point numbers: \"" + text + "\"");
    }
    for (std::int32_t n = first; n <= last; ++n) points.push_back(n);
    if (p < end) {
      // A comma must be followed by something, so "3," is refused, and so is the "%2" of a task
      // limit: such a suffix must not get into submissions.txt.
      if (*p != ',' || p + 1 == end) throw study_error("not a list of point numbers: \"" + text + "\"");
      ++p;
    }
  }
  return points;
}

// The trap keeps the shell alive on SIGTERM, and its action runs once the program has ended, in
// time for the failure message. Status 143 is 128 + 15, the number of SIGTERM. A program that
// cannot be found gives 127, which is not above 128, so the test for a missing failure file
// catches it. The failure text goes to a temporary file that is then renamed, so no half-written
// file is seen. The last line passes the run's status on to Slurm.
std::string points_batch_script(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& sbatch_argv) {
  std::ostringstream s;
  s << "#!/bin/sh\n"
       "# One point of a study per task of a Slurm job array: the array index is\n"
       "# the point number.  Written by heom_study submit for the study folder\n"
       "#   "
    << dir
    << "\n"
       "# and submitted as\n"
    << command_comment(sbatch_argv)
    << "program="
    << shell_word(program) << "\nstudy=" << shell_word(dir)
    << "\n"
       "point=$SLURM_ARRAY_TASK_ID\n"
       "# Slurm ends a task with SIGTERM at its time limit or at scancel.  The\n"
       "# run then stops, and the point's failure file says why.\n"
       "trap 'stopped=\" (stopped by Slurm: time limit or scancel)\"' TERM\n"
       "\"$program\" point \"$study/study.toml\" --out \"$study\" --index \"$point\" "
       "--threads \"${SLURM_CPUS_PER_TASK:-1}\"\n"
       "status=$?\n"
       "# Slurm signals the task's processes one by one, so this shell may see\n"
       "# the SIGTERM only after the run has ended: the run's own status\n"
       "# 143 (ended by SIGTERM) tells it as well.\n"
       "if [ \"$status\" -eq 143 ]; then stopped=\" (stopped by Slurm: time limit or scancel)\"; fi\n"
       "# A run that ends on an error writes its own failure file; one that was\n"
       "# killed (by a signal: status above 128) cannot, so this script does.\n"
       "failed=$study/failed/$(printf '%04d' \"$point\").txt\n"
       "if [ \"$status\" -gt 128 ] || { [ \"$status\" -ne 0 ] && [ ! -e \"$failed\" ]; }; then\n"
       "  printf '%s\\n' \"Slurm task ${SLURM_ARRAY_JOB_ID}_$point ended with exit status "
       "$status$stopped before the point was complete (log: $study/slurm/${SLURM_ARRAY_JOB_ID}_$point.out)\""
       " > \"$failed.tmp$$\" && mv -f \"$failed.tmp$$\" \"$failed\"\n"
       "fi\n"
       "exit \"$status\"\n";
  return s.str();
}

std::string summary_batch_script(const std::string& program, const std::string& dir,
                                 const std::vector<std::string>& sbatch_argv) {
  // exec replaces the shell with the program, so the exit status of summarize becomes that of the
  // job.
  return "#!/bin/sh\n"
         "# The summary and the figures of a study, once every task of its job\n"
         "# array has ended.  Written by heom_study submit for the study folder\n"
         "#   " +
         dir +
         "\n"
         "# and submitted as\n" +
         command_comment(sbatch_argv) + "exec " + shell_word(program) + " summarize " + shell_word(dir) +
         "\n";
}

// ---- the two commands ----

slurm_submission submit_to_slurm(const study_definition& s, const std::string& dir_given,
                                 const slurm_options& o, const std::string& program) {
  if (o.threads < 1) throw study_error("--threads must be at least 1 for a submission");
  if (o.max_running < 0) throw study_error("--max-running must be at least 1");
  for (const std::string* text : {&o.partition, &o.time_limit, &o.memory})
    if (has_control_character(*text)) throw study_error("an option holds a control character");
  // The options are copied into the comment lines of both scripts, where a newline would end the
  // comment and leave the rest as a command. The message quotes only the first line of the option,
  // so that it stays on one line.
  for (const std::string& option : o.sbatch_options)
    if (has_control_character(option))
      throw study_error("the sbatch option \"" + first_line(option) + "...\" holds a control character");
  // The path goes into the scripts, the log names and --chdir, so it must not depend on the folder
  // the command was started in.
  const std::string dir = absolute_folder(dir_given);
  if (dir.find('%') != std::string::npos || has_control_character(dir))
    throw study_error(dir + ": a study folder for Slurm may not contain '%' (Slurm expands it in log "
                            "file names) nor control characters");

  std::error_code ec;
  submission_undo undo(dir);
  undo.study_made = prepare_folder(dir, s);
  // Neither a local run nor another submission may be at work on the folder.
  const folder_lock lock(dir, folder_lock::kind::study_writer);
  const std::string slurm_dir = dir + slurm_subfolder;
  undo.note_slurm_folder();
  fs::create_directories(slurm_dir, ec);
  if (ec) throw study_error(slurm_dir + ": cannot create the folder: " + ec.message());
  // create_directories succeeds on a folder that already exists even if it cannot be written to,
  // so this is tested before any job is submitted.
  if (::access(slurm_dir.c_str(), W_OK | X_OK) != 0)
    throw study_error(slurm_dir + ": the folder is not writable: " + std::strerror(errno));

  slurm_submission sub;
  const std::vector<submission_record> records = read_submissions(dir);
  std::map<std::int32_t, std::string> queued;
  // A first submission has no earlier tasks to look for and does not need squeue. With records
  // present an unreadable queue is an error, since a point still queued could otherwise be
  // submitted twice.
  if (!records.empty()) {
    const queue_view q = read_queue();
    if (!q.available)
      throw study_error("cannot tell which points of earlier submissions are still queued: " + q.why);
    queued = queued_points(records, q);
  }
  for (const point& p : s.points) {
    // Completeness is tested first, so a complete point is in neither list even while its task is
    // still listed. A failed point is not complete and is submitted again.
    if (point_is_complete(dir, p.number)) continue;
    if (queued.count(p.number) != 0)
      sub.queued.push_back(p.number);
    else
      sub.points.push_back(p.number);
  }
  // Nothing to submit is not an error: array_job stays empty. keep() has not been called, so a
  // slurm folder created just now is removed again if it is empty.
  if (sub.points.empty()) return sub;

  // Options common to both jobs; the extra ones last, so that they win.
  std::vector<std::string> common;
  if (!o.partition.empty()) common.push_back("--partition=" + o.partition);
  if (!o.time_limit.empty()) common.push_back("--time=" + o.time_limit);
  if (!o.memory.empty()) common.push_back("--mem=" + o.memory);
  common.push_back("--chdir=" + dir);
  const std::string name = fs::path(dir).filename().string();

  std::string array = index_ranges(sub.points);
  // Slurm's limit on tasks running at once: the points 4, 5 and 9 with a limit of 2 give
  // "4-5,9%2".
  if (o.max_running > 0) array += "%" + std::to_string(o.max_running);
  // Slurm replaces %A with the array's job id and %a with the task index, so task 5 of job 812
  // logs to 812_5.out, the name that the batch script quotes in its failure message.
  std::vector<std::string> argv{"sbatch", "--parsable", "--job-name=" + name + "-points",
                                "--array=" + array, "--cpus-per-task=" + std::to_string(o.threads),
                                "--output=" + slurm_dir + "/%A_%a.out"};
  argv.insert(argv.end(), common.begin(), common.end());
  argv.insert(argv.end(), o.sbatch_options.begin(), o.sbatch_options.end());
  // The script comes after all options, because sbatch passes anything after it to the script as
  // arguments.
  argv.push_back(slurm_dir + "/points.sh");
  undo.note_points_script();
  write_script(argv.back(), points_batch_script(program, dir, argv));
  command_result r = run_command(argv);
  if (!r.started || r.exit_status != 0) throw study_error(command_failure(argv, r));
  sub.array_job = job_id_of(r.out);
  undo.keep();  // the array is submitted: its script and folder stay
  // Recorded before the summary job is tried, so that the next submission knows these points are
  // queued even if the summary is refused. The ranges are built afresh without the task limit,
  // which parse_index_ranges would not accept.
  append_submission(dir, "array " + sub.array_job + " " + index_ranges(sub.points));

  // afterany starts the summary once all tasks have ended, whatever their exit status, so failed
  // points do not hold it back. The array's job id stands for all of its tasks.
  std::vector<std::string> summary{"sbatch", "--parsable", "--job-name=" + name + "-summary",
                                   "--dependency=afterany:" + sub.array_job, "--cpus-per-task=1",
                                   "--output=" + slurm_dir + "/summary-%j.out"};
  summary.insert(summary.end(), common.begin(), common.end());
  summary.insert(summary.end(), o.sbatch_options.begin(), o.sbatch_options.end());
  summary.push_back(slurm_dir + "/summary.sh");
  write_script(summary.back(), summary_batch_script(program, dir, summary));
  r = run_command(summary);
  // The array is already submitted and recorded and is not taken back; the message tells the user
  // how to make the summary by hand.
  if (!r.started || r.exit_status != 0)
    throw study_error("the points were submitted as job array " + sub.array_job +
                      ", but the summary job was not: " + command_failure(summary, r) +
                      "; run `heom_study summarize " + dir + "` once the array has ended");
  sub.summary_job = job_id_of(r.out);
  append_submission(dir, "summary " + sub.summary_job);
  return sub;
}

std::string slurm_status(const std::string& dir_given) {
  const std::string dir = absolute_folder(dir_given);
  const study_definition s = study_of_folder(dir);
  const std::vector<submission_record> records = read_submissions(dir);
  queue_view q;
  // A study never submitted from this folder has no records, so its status works on a machine
  // without squeue.
  if (!records.empty()) q = read_queue();
  const std::map<std::int32_t, std::string> queued = queued_points(records, q);

  // The points that processes of this machine compute: a local run's, or
  // points run on their own.
  const std::vector<std::int32_t> here = points_in_progress(dir);
  const long local_run = local_run_holding(dir);
  std::map<std::string, std::vector<std::int32_t>> by_state;
  std::vector<std::pair<std::int32_t, std::string>> failed;
  for (const point& p : s.points) {
    const auto task = queued.find(p.number);
    const point_check check = check_point(dir, p.number);
    std::string state;
    // The order decides when several apply: complete files win over a task still listed, and a
    // queued or local run wins over a failure left from an earlier try. A failed point whose new
    // task is PENDING thus shows as pending. The binary search needs the local points in ascending
    // order.
    if (check.state == point_state::complete)
      state = "complete";
    else if (task != queued.end())
      state = is_running_state(task->second) ? "running" : "pending";
    else if (std::binary_search(here.begin(), here.end(), p.number))
      state = "running";
    else if (check.state == point_state::failed || check.state == point_state::damaged)
      state = "failed";
    else
      state = "incomplete";
    by_state[state].push_back(p.number);
    if (state == "failed")
      failed.emplace_back(p.number, check.state == point_state::damaged
                                        ? "the point's files are damaged (" + check.why + "); running it again redoes it"
                                        : first_line(check.why));
  }

  std::ostringstream o;
  o << "study " << dir << ": " << s.points.size() << (s.points.size() == 1 ? " point\n" : " points\n");
  // The list fixes the order of the report, which the map would sort by name. Looking up a state
  // that no point has adds an empty list, so it is printed with a count of 0.
  for (const char* state : {"complete", "running", "pending", "failed", "incomplete"}) {
    const std::vector<std::int32_t>& list = by_state[state];
    // The padding is cut back to 12 characters, which lines up the counts: "complete" gets 4
    // spaces and "incomplete" gets 2.
    std::string label = std::string(state) + "          ";
    label.resize(12);
    o << label << list.size();
    if (!list.empty()) o << (list.size() == 1 ? "  (point " : "  (points ") << index_ranges(list) << ")";
    o << "\n";
  }
  for (const auto& [p, text] : failed) o << "point " << point_name(p) << " failed: " << text << "\n";
  // Zero means no local run; a negative value means that there is one whose process number is not
  // known, so the number is left out.
  if (local_run != 0)
    o << "a local run of the study" << (local_run > 0 ? " (process " + std::to_string(local_run) + ")" : "")
      << " is computing the points\n";
  if (records.empty()) {
    // A study run on this machine: only a local run can go on with it.
    if (local_run == 0 && (!by_state["incomplete"].empty() || !failed.empty()))
      o << "running the study again (heom_study run) runs the failed and incomplete points\n";
    return o.str();
  }
  // Without a queue listing no job can be called ended, so the jobs are not listed at all.
  if (!q.available) {
    o << "squeue: " << q.why << "; points of queued tasks count as incomplete\n";
  } else {
    for (const submission_record& r : records) {
      const auto job = q.jobs.find(r.job);
      if (r.kind == "array") {
        o << "job array " << r.job << " (points " << index_ranges(r.points) << "): ";
        if (job == q.jobs.end())
          o << "ended\n";
        else
          o << count_of(job->second.size(), "task") << " queued\n";
      } else {
        o << "summary job " << r.job << ": ";
        // A job gets into the map only together with a task entry, so begin() is valid when the
        // job is found. A plain job has the single entry "N/A", whose state is printed.
        if (job == q.jobs.end())
          o << "ended\n";
        else
          o << job->second.begin()->second << "\n";
      }
    }
  }
  if (!by_state["incomplete"].empty() || !failed.empty())
    o << "submitting the study again runs the failed and incomplete points\n";
  return o.str();
}

}  // namespace study
