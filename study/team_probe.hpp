// The team figures of the machine at hand: a short run of the engine on a
// point's hierarchy with a few team sizes, measured once per machine and
// hierarchy size and kept in a cache file for later studies.
//
// The cache is $XDG_CACHE_HOME/heom_study/team_speeds.txt (or
// ~/.cache/heom_study/team_speeds.txt), one line per machine and size:
//   HOST CORES ELEMENTS THREADS:SECONDS THREADS:SECONDS ...
// with the seconds of one Runge-Kutta step by team size.  A cache that
// cannot be read or written costs a new probe, never an error.  Where no
// probe can run, the schedule takes the fallback rule (schedule.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "study/schedule.hpp"

namespace study {

// The team sizes a probe measures on `cores` cores: 1, 2, 3, 4, 6, 8, 12,
// 16, ... and `cores` itself.
std::vector<int> probe_team_sizes(int cores);

// Runs the engine on the hierarchy of `parameters` with each team size, in
// a child process bound to `cpus` (empty: unbound), for about `seconds_each`
// per size.  Empty when the probe could not run (with `error` set).
std::vector<team_scaling::figure> probe_team_speeds(const model::fixed_parameters& parameters,
                                                    const std::vector<int>& teams,
                                                    const std::vector<int>& cpus, double seconds_each,
                                                    std::string& error);

// The cache file's path; empty when neither XDG_CACHE_HOME nor HOME is set.
std::string team_cache_path();

// One line of the cache, and the figures read back from the cache's text
// for this host and core count.
std::string team_cache_line(const std::string& host, int cores, std::int64_t elements,
                            const std::vector<team_scaling::figure>& figures);
team_scaling read_team_cache(const std::string& text, const std::string& host, int cores);
// The cache's text with the line for (host, cores, elements) put in place.
std::string updated_team_cache(const std::string& text, const std::string& host, int cores,
                               std::int64_t elements, const std::vector<team_scaling::figure>& figures);

// Puts the figures of `sizes` into the cache file at `path`: under a lock
// on path.lock, it reads the file as it is now (other studies on this
// machine may have added sizes since it was read), replaces their lines and
// writes it again in one piece.  False where it could not be kept.
bool keep_in_team_cache(const std::string& path, const std::string& host, int cores,
                        const std::map<std::int64_t, std::vector<team_scaling::figure>>& sizes);

// The figures this machine's cache holds (none where it has none), and
// this machine with them.
team_scaling cached_team_scaling(const machine& m);
machine this_machine_as_measured();

// The points whose hierarchies a probe measures, given the figures `known`:
// the largest first, none of [[bath]] tables (their engine takes the
// fallback rule), each covering the sizes within a factor of 2 of its own.
std::vector<const point*> points_to_probe(const std::vector<const point*>& points, const team_scaling& known);
// About how long the probe of `sizes` hierarchy sizes takes on `cores` cores.
double probe_seconds(std::size_t sizes, int cores);

// The figures of every hierarchy size among `points`: from the cache, or
// measured now (and added to the cache).  `note` receives a line for the
// messages: what was measured, or why the fallback rule stands.
team_scaling team_scaling_for(const std::vector<const point*>& points, const machine& m, std::string& note);

}  // namespace study
