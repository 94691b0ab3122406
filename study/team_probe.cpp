/*
 * Measures how long one step of the engine takes on thread teams of different sizes, and keeps the
 * figures in a text file in the user's cache folder for later studies. team_scaling_for leads
 * through it: it reads the figures for this host and core count, picks the points whose sizes they
 * do not cover, times each in a child process that reports through a pipe, and writes the new
 * figures back. A failed probe or an unusable cache does not stop a study; it leaves a note or
 * costs another measurement. The functions that build and parse the cache work on strings alone,
 * and only their callers touch the file.
 */
#include "study/team_probe.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "driver/run.hpp"
#include "evolution/fpmode.hpp"
#include "fastengine/engines.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"
#include "study/folder.hpp"
#include "study/process.hpp"

namespace study {

namespace fs = std::filesystem;

namespace {

// The probe, in its own process: one line "THREADS SECONDS" per team size
// on `report`.
int probe_in_child(const model::fixed_parameters& fixed, const std::vector<int>& teams, double seconds_each,
                   int report) {
  // Set before any step, since arithmetic on denormal numbers can be many times slower and would
  // spoil the timing.
  evolution::set_flush_to_zero_mode();
  model::model_parameters params;
  // Copies only the base part; the derived constants are worked out next, and the operators and
  // the hierarchy are built from the completed parameters.
  static_cast<model::fixed_parameters&>(params) = fixed;
  model::derive_constants(params);
  const model::liouville_operators ops = model::build_operators(params);
  const hierarchy::hierarchy_table table =
      hierarchy::build_hierarchy(params, hierarchy::count_hierarchy(params.Jmax, params.nmax));
  const evolution::hierarchy_system system{params, ops, table};
  driver::run_states states = driver::allocate_states(table.n_regular);
  std::int32_t count = 0;
  double one_step = 0;  // seconds of a step, the last team's: sizes the next timing
  std::string lines;
  // The states are shared, so each team carries on from where the one before it stopped.
  for (const int team : teams) {
    // The program's engine, on a team of this size.
    const auto stepper = fastengine::engine(fastengine::program_engine).make(system, team);
    // A first short stretch warms the caches and sets the team up.
    std::int32_t steps = 2;
    auto t0 = std::chrono::steady_clock::now();
    stepper->advance(states.relax_state, steps, count);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The warm-up serves as an estimate for the first team only. Later teams are sized by the
    // figure measured for the team before them.
    if (one_step <= 0) one_step = took / steps;
    // With 0.1 s per team, a step of 1 ms gives 100 steps, while one of 0.2 s gives 0.5, raised to
    // 2. The floor of 1e-9 avoids a division by zero, and the upper limit keeps the cast in range.
    steps = static_cast<std::int32_t>(std::clamp(seconds_each / std::max(one_step, 1e-9), 2.0, 100000.0));
    t0 = std::chrono::steady_clock::now();
    stepper->advance(states.relax_state, steps, count);
    took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    one_step = took / steps;
    lines += std::to_string(team);
    lines += ' ';
    lines += shortest(one_step);
    lines += '\n';
  }
  std::size_t done = 0;
  while (done < lines.size()) {
    // A write to a pipe may take part of the text or be interrupted by a signal, so it goes on
    // from `done` until all is sent.
    const ssize_t n = ::write(report, lines.data() + done, lines.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return static_cast<int>(child_exit::computation_failed);
    done += static_cast<std::size_t>(n);
  }
  return static_cast<int>(child_exit::ok);
}

// Reads one "THREADS:SECONDS" word, such as 4:0.5. Both numbers must use up their whole part, so
// 4x:0.5 and 4:0.5s are refused. `f` changes only on success.
bool read_figure(const std::string& word, team_scaling::figure& f) {
  const auto colon = word.find(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  const long t = std::strtol(word.c_str(), &end, 10);
  if (end != word.c_str() + colon || t < 1) return false;
  const double s = std::strtod(word.c_str() + colon + 1, &end);
  // Written as !(s > 0) so that a NaN is refused along with zero and negative times.
  if (*end != '\0' || !(s > 0)) return false;
  f.threads = static_cast<int>(t);
  f.step_seconds = s;
  return true;
}

}  // namespace

// Every size up to 4, then steps of about one half: 15 cores give 1, 2, 3, 4, 6, 9, 13, 15.
std::vector<int> probe_team_sizes(int cores) {
  std::vector<int> teams;
  for (int t = 1; t < cores;) {
    teams.push_back(t);
    t = t < 4 ? t + 1 : t + t / 2;
  }
  // The loop stops below `cores`, so the full team is added once and never twice; 0 cores still
  // give a team of 1.
  teams.push_back(std::max(cores, 1));
  return teams;
}

// Returns one figure per team, or none with `error` set. `teams` has to start with 1, as
// probe_team_sizes makes it, or the result is refused.
std::vector<team_scaling::figure> probe_team_speeds(const model::fixed_parameters& parameters,
                                                    const std::vector<int>& teams,
                                                    const std::vector<int>& cpus, double seconds_each,
                                                    std::string& error) {
  std::vector<team_scaling::figure> figures;
  int report[2];
  // Close-on-exec keeps the pipe's ends out of programs started by exec, where an open write end
  // would hold up the end of the reading.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("cannot start the probe: ") + std::strerror(errno);
    return figures;
  }
  process_setup setup;
  setup.cpus = cpus;
  setup.out = stream_setup::null();  // the hierarchy's count records
  setup.err = stream_setup::null();
  const pid_t child = start_function(
      [&] {
        ::close(report[0]);
        return probe_in_child(parameters, teams, seconds_each, report[1]);
      },
      setup, error);
  ::close(report[1]);
  if (child < 0) {
    ::close(report[0]);
    return figures;
  }
  std::string text;
  // Reading ends when the last write end is closed; the parent has closed its own, so that is the
  // child's. The pipe is emptied before the wait, as a child blocked on a full pipe would never
  // exit.
  drain(report[0], [&](const char* p, std::size_t n) { text.append(p, n); });
  ::close(report[0]);
  const process_end end = wait_for(child);
  if (!end.ok()) {
    error = end.describe("the probe");
    return figures;
  }
  std::istringstream in(text);
  team_scaling::figure f;
  while (in >> f.threads >> f.step_seconds)
    if (f.threads >= 1 && f.step_seconds > 0) figures.push_back(f);
  // All or nothing: a missing team or a dropped figure makes the whole probe count as failed.
  if (figures.size() != teams.size() || figures.front().threads != 1) {
    error = "the probe reported no usable figures";
    figures.clear();
  }
  return figures;
}

// A relative XDG_CACHE_HOME is passed over in favour of HOME. An empty result means that there is
// no place for a cache, and callers test for it.
std::string team_cache_path() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/heom_study/team_speeds.txt";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.cache/heom_study/team_speeds.txt";
  return "";
}

// For 8 cores and 5000 elements the line reads like "host 8 5000 1:0.5 2:0.25", which is what
// read_team_cache takes apart.
std::string team_cache_line(const std::string& host, int cores, std::int64_t elements,
                            const std::vector<team_scaling::figure>& figures) {
  std::string line = host;
  for (const std::int64_t n : {static_cast<std::int64_t>(cores), elements}) {
    line += ' ';
    line += std::to_string(n);
  }
  for (const auto& f : figures) {
    line += ' ';
    line += std::to_string(f.threads);
    line += ':';
    line += shortest(f.step_seconds);
  }
  return line;
}

// Keeps the lines of this host and core count, keyed by elements; of two good lines for the same
// size the later one wins.
team_scaling read_team_cache(const std::string& text, const std::string& host, int cores) {
  team_scaling s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string h, word;
    int c = 0;
    std::int64_t elements = 0;
    // The heading lines drop out here as well: after "#" comes a word where the core count is
    // expected.
    if (!(words >> h >> c >> elements) || h != host || c != cores || elements < 1) continue;
    std::vector<team_scaling::figure> figures;
    bool good = true;
    while (words >> word) {
      team_scaling::figure f;
      // Once false, `good` stays false for the rest of the line. Thread counts must rise strictly,
      // so duplicates are refused too.
      good = good && read_figure(word, f) && (figures.empty() || f.threads > figures.back().threads);
      if (good) figures.push_back(f);
    }
    // A line damaged in any way is left out: it costs a new probe.
    if (good && !figures.empty() && figures.front().threads == 1) s.measured[elements] = figures;
  }
  return s;
}

// Replaces the line with the same host, cores and elements, or adds one. Lines of other machines
// are copied as they stand. Comments are dropped because the heading is written afresh, so it does
// not pile up.
std::string updated_team_cache(const std::string& text, const std::string& host, int cores,
                               std::int64_t elements, const std::vector<team_scaling::figure>& figures) {
  std::string out = "# seconds of one Runge-Kutta step by team size, measured by heom_study:\n"
                    "# HOST CORES ELEMENTS THREADS:SECONDS ...\n";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string h;
    int c = 0;
    std::int64_t e = 0;
    if (words >> h >> c >> e && h == host && c == cores && e == elements) continue;
    out += line + "\n";
  }
  return out + team_cache_line(host, cores, elements, figures) + "\n";
}

bool keep_in_team_cache(const std::string& path, const std::string& host, int cores,
                        const std::map<std::int64_t, std::vector<team_scaling::figure>>& sizes) {
  // The error code is not looked at: if the folder is not there, opening the lock file fails and
  // says so.
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // The lock has a file of its own, because an atomic write puts a new file in the cache's place,
  // and a lock on the old one would no longer keep others out.
  const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return false;
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  bool kept = true;
  std::string text;
  try {
    // Read again under the lock and not taken from the caller, so that lines another study has
    // written meanwhile are kept.
    text = read_file(path);
  } catch (const study_error&) {
    // No cache yet: this one is the first.
  }
  for (const auto& [elements, figures] : sizes) text = updated_team_cache(text, host, cores, elements, figures);
  try {
    write_file_atomically(path, text);
  } catch (const study_error&) {
    kept = false;
  }
  ::close(lock);  // and with it the lock
  return kept;
}

// Only looks up, never measures: without a path or a readable file the scaling is empty.
team_scaling cached_team_scaling(const machine& m) {
  const std::string path = team_cache_path();
  if (path.empty()) return {};
  try {
    return read_team_cache(read_file(path), host_name(), m.cores);
  } catch (const study_error&) {
    return {};
  }
}

machine this_machine_as_measured() {
  machine m = this_machine();
  // The lookup needs m.cores, so the machine has to be filled in first.
  m.scaling = cached_team_scaling(m);
  return m;
}

// Returns pointers into the caller's points, which must outlive the result.
std::vector<const point*> points_to_probe(const std::vector<const point*>& points, const team_scaling& known) {
  // The largest sizes first (they cost the most), each probe covering the
  // sizes within a factor of 2 of its own.
  // Points of [[bath]] tables run another engine: the fallback rule.
  std::vector<const point*> by_size;
  for (const point* p : points)
    if (p->baths.empty() && !p->system) by_size.push_back(p);
  std::sort(by_size.begin(), by_size.end(),
            [](const point* a, const point* b) { return elements_of(*a) > elements_of(*b); });
  team_scaling covered = known;
  std::vector<const point*> probed;
  for (const point* p : by_size) {
    const std::int64_t elements = elements_of(*p);
    if (covered.covers(elements)) continue;
    covered.measured[elements] = {{1, 1.0}};  // covered from now on
    probed.push_back(p);
  }
  return probed;
}

// An estimate, without running anything: 15 cores have 8 teams, so each size counts 0.2 + 0.15 * 8
// = 1.4 s.
double probe_seconds(std::size_t sizes, int cores) {
  // A tenth of a second per team size, the first steps of each and the
  // hierarchy's set-up besides (1.2 to 1.4 s for the 8 teams of 15 cores
  // on a busy machine, up to 3 times as long where the machine is full).
  return static_cast<double>(sizes) * (0.2 + 0.15 * static_cast<double>(probe_team_sizes(cores).size()));
}

// `note` is written only when something was measured or a probe failed; otherwise the caller's
// text stays.
team_scaling team_scaling_for(const std::vector<const point*>& points, const machine& m, std::string& note) {
  const std::string path = team_cache_path();
  const std::string host = host_name();
  std::string text;
  if (!path.empty()) {
    try {
      text = read_file(path);
    } catch (const study_error&) {
      // No cache yet, or an unreadable one: measure.
    }
  }
  team_scaling s = read_team_cache(text, host, m.cores);
  std::vector<std::int64_t> measured_now;
  std::string failure;
  for (const point* p : points_to_probe(points, s)) {
    const std::int64_t elements = elements_of(*p);
    // After one failure the remaining points are passed over, but figures measured before it are
    // still used and kept.
    if (!failure.empty()) continue;
    std::string error;
    // The probe takes the machine's cores; a tenth of a second per team size.
    const std::vector<team_scaling::figure> figures =
        probe_team_speeds(p->parameters, probe_team_sizes(m.cores), m.cpus, 0.1, error);
    if (figures.empty()) {
      failure = error;  // no second try in this study
      continue;
    }
    // Goes into the result at once, so this study has the figures even where the cache cannot be
    // written.
    s.measured[elements] = figures;
    measured_now.push_back(elements);
  }
  if (!measured_now.empty() && !path.empty()) {
    // Only the new sizes are handed over; keep_in_team_cache merges them into what the file holds
    // by then.
    std::map<std::int64_t, std::vector<team_scaling::figure>> now;
    for (const std::int64_t e : measured_now) now[e] = s.measured[e];
    // Where it cannot be kept, a later study measures again.
    keep_in_team_cache(path, host, m.cores, now);
  }
  if (!failure.empty())
    note = "the engine's speed by team size could not be measured (" + failure +
           "): threads per point by the fallback rule";
  else if (!measured_now.empty())
    note = "measured the engine's speed by team size on " + std::to_string(measured_now.size()) +
           (measured_now.size() == 1 ? " hierarchy size" : " hierarchy sizes");
  return s;
}

}  // namespace study
