// The fast integrator: chunks of Runge-Kutta steps, each inside one parallel
// region.  Each thread of the team owns one contiguous block of elements of
// about equal cost, cut into tiles (one by default).  A tile's stage
// computes the derivative of its elements fused with their trial or final
// update, and starts as soon as the tiles it reads have finished the stage
// before; a thread never waits for the whole team, only for the data it
// needs, and fetches that data as soon as it is ready.  A thread that has
// nothing ready takes over the ready tiles of a thread that is descheduled
// or stuck.  The two trial states alternate, so that no tile overwrites
// what another still reads.  No allocation per step.
//
// The results are bit for bit those of rk4_step: every element goes through
// the same operations in the same order, whichever thread computes it and
// whenever.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "fastengine/rk4_kernel.hpp"
#include "evolution/propagator.hpp"
#include "fastengine/team_size.hpp"
#include "fastengine/tiling.hpp"
#include "teamsync/tile_scheduler.hpp"

namespace fastengine {

// Sees every tile's stage just before and just after it is computed, on the
// thread that computes it (for measurements and tests).
class tile_observer {
 public:
  virtual ~tile_observer() = default;
  virtual void before(int tile, std::uint32_t phase) = 0;
  virtual void after(int tile, std::uint32_t phase) = 0;
};

struct engine_options {
  // One tile per thread was the fastest of 1, 2 and 4 on the development
  // machine, idle or busy (bench/engine_ab).
  int tiles_per_thread = 1;
  // Fetch a tile's slots from another block as soon as that block's tile
  // has finished the stage before.
  bool fetch_early = true;
  // How long a ready tile waits for its late owner before another thread
  // takes it over.
  teamsync::takeover_rule takeover{};
};

// Bytes an rk4_propagator holds on a hierarchy of n_regular + 1 regular
// elements with Jmax Matsubara terms when its teams have at most
// `max_threads` threads: the kernel's copy of links and coefficients, the
// five buffers of a pass, and the tilings of the team sizes it uses (one
// per size the tuner tries: max_threads, max_threads / 2, ..., 1).
std::uint64_t propagator_bytes(std::int32_t Jmax, std::int32_t n_regular, int max_threads);

class rk4_propagator final : public evolution::propagator {
 public:
  // threads = 0: teams of up to the OpenMP runtime's default size, chosen
  // per chunk by a team_size_tuner; threads > 0: always that many.
  explicit rk4_propagator(const evolution::hierarchy_system& system, int threads = 0,
                           fastengine::instruction_set set = fastengine::best_instruction_set(),
                           engine_options options = {});
  // Team sizes chosen by `policy` (at most max_threads).
  rk4_propagator(const evolution::hierarchy_system& system, int max_threads,
                  std::unique_ptr<fastengine::team_size_policy> policy,
                  fastengine::instruction_set set, engine_options options = {});

  void advance(evolution::hierarchy_state& state, std::int32_t steps,
               std::int32_t& step_count) override;

  const char* kernel_name() const { return kernel_.name; }
  // Tiles computed by a thread other than their owner, since construction.
  long takeovers() const { return takeovers_; }
  // The tiles of a team of `team` threads.
  const tiling& tiling_for(int team) { return tiling_of(team); }
  // Null, or an observer that sees every tile's stage from now on.
  void observe(tile_observer* o) { observer_ = o; }

  // Steps per parallel region.
  static constexpr std::int32_t chunk_steps = 100;

 private:
  void run_chunk(std::int32_t steps, int team);
  const tiling& tiling_of(int team);
  static void work(void* context, int tile, std::uint32_t phase);
  static void read_ready(void* context, int tile, std::uint32_t phase, int read);

  fastengine::kernel_tables tables_;
  fastengine::kernel kernel_;
  engine_options options_;
  int max_threads_;
  std::unique_ptr<fastengine::team_size_policy> policy_;
  teamsync::tile_scheduler scheduler_;
  std::vector<std::unique_ptr<tiling>> tilings_;  // by team size
  textout::array<double> y_, trial_a_, trial_b_, k1_, k23_;
  fastengine::stage_buffers buffers_{};
  const tiling* current_ = nullptr;
  tile_observer* observer_ = nullptr;
  long takeovers_ = 0;
};

}  // namespace fastengine
