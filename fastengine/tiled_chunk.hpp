// One chunk of Runge-Kutta steps on a team, as both fast engines run it
// (fastengine/rk4_propagator.hpp for the program's equations,
// fastengine/equations_propagator.hpp for general baths): one parallel
// region, in which the threads the runtime gives work through the four
// stages of every step on the tiling made for their number, with
// teamsync::tile_scheduler.
#pragma once

#include <cstdint>
#include <functional>

#include "fastengine/tiling.hpp"
#include "teamsync/tile_scheduler.hpp"

namespace fastengine {

struct chunk_run {
  int team = 1;          // the threads that took part
  // The chunk's wall-clock time, less the making of a tiling for a team
  // size used for the first time (so that a tuner judges the steps alone).
  double seconds = 0.0;
  long takeovers = 0;    // tiles computed by a thread other than their owner
};

// Runs `steps` steps on a team of up to `team_wanted` threads.  use(team)
// is called on one thread before the others start, with the team the
// runtime gave, and gives the tiling to run (which the work functions
// then read); f.work(context, tile, phase) computes stage (phase - 1) % 4 + 1
// of a tile, f.read_ready (may be null) fetches early.
chunk_run run_tiled_chunk(teamsync::tile_scheduler& scheduler, int team_wanted, std::int32_t steps,
                          const std::function<const tiling&(int team)>& use, teamsync::takeover_rule rule,
                          const teamsync::tile_scheduler::work_functions& f);

}  // namespace fastengine
