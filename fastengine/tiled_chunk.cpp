#include "fastengine/tiled_chunk.hpp"

#include <omp.h>

#include <atomic>
#include <chrono>

#include "evolution/fpmode.hpp"
#include "teamsync/run_delay.hpp"

namespace fastengine {

chunk_run run_tiled_chunk(teamsync::tile_scheduler& scheduler, int team_wanted, std::int32_t steps,
                          const std::function<const tiling&(int team)>& use, teamsync::takeover_rule rule,
                          const teamsync::tile_scheduler::work_functions& f) {
  chunk_run r;
  std::chrono::steady_clock::duration setup{};
  std::atomic<std::int64_t> delay{0};  // the members' run-queue waits, ns
  std::atomic<bool> delay_known{true};
  const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(team_wanted < 1 ? 1 : team_wanted)
  {
    const std::int64_t delay_before = teamsync::run_queue_delay_ns();
#pragma omp single
    {
      // The runtime may give a smaller team than asked for.
      r.team = omp_get_num_threads();
      const auto a = std::chrono::steady_clock::now();
      scheduler.reset(use(r.team).graph, rule);
      setup = std::chrono::steady_clock::now() - a;
    }
    // (the implicit barrier of single publishes the tiling and the reset)
    evolution::set_flush_to_zero_mode();
    scheduler.run(omp_get_thread_num(), 4 * static_cast<std::uint32_t>(steps), f);
    const std::int64_t delay_after = teamsync::run_queue_delay_ns();
    if (delay_before < 0 || delay_after < delay_before)
      delay_known.store(false, std::memory_order_relaxed);
    else
      delay.fetch_add(delay_after - delay_before, std::memory_order_relaxed);
  }
  for (int t = 0; t < r.team; ++t) r.takeovers += scheduler.takeovers(t);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start - setup).count();
  if (delay_known.load() && wall > 0) r.preempted = static_cast<double>(delay.load()) * 1e-9 / (r.team * wall);
  return r;
}

}  // namespace fastengine
