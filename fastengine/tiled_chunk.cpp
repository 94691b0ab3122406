/*
 * Runs one chunk of steps in a single OpenMP region: one thread prepares the tiling and the
 * scheduler for the team it really got, then every thread works through the tiles, and the team
 * size, time and takeovers are returned.
 */
#include "fastengine/tiled_chunk.hpp"

#include <omp.h>

#include <chrono>

#include "evolution/fpmode.hpp"

namespace fastengine {

chunk_run run_tiled_chunk(teamsync::tile_scheduler& scheduler, int team_wanted, std::int32_t steps,
                          const std::function<const tiling&(int team)>& use, teamsync::takeover_rule rule,
                          const teamsync::tile_scheduler::work_functions& f) {
  chunk_run r;
  std::chrono::steady_clock::duration setup{};
  const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(team_wanted < 1 ? 1 : team_wanted)
  {
#pragma omp single
    {
      // The runtime may give a smaller team than asked for.
      r.team = omp_get_num_threads();
      // Timed apart because use() may build a tiling; this span is taken off the chunk's time
      // below.
      const auto a = std::chrono::steady_clock::now();
      scheduler.reset(use(r.team).graph, rule);
      setup = std::chrono::steady_clock::now() - a;
    }
    // (the implicit barrier of single publishes the tiling and the reset)
    evolution::set_flush_to_zero_mode();
    // One phase per stage: 10 steps make 40 phases.
    scheduler.run(omp_get_thread_num(), 4 * static_cast<std::uint32_t>(steps), f);
  }
  for (int t = 0; t < r.team; ++t) r.takeovers += scheduler.takeovers(t);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start - setup).count();
  return r;
}

}  // namespace fastengine
