// The fast twin of evolution::equations_propagator_ref for general baths.
//
// Each chunk of steps runs in one parallel region, on the team machinery of
// the program's engine (fastengine/rk4_propagator.hpp): the elements are
// cut into contiguous tiles of about equal cost, one per thread
// (fastengine/tiling.hpp), and the team works through the stages with
// teamsync::tile_scheduler.  A tile's stage (its elements' derivative fused
// with their trial or final update) starts as soon as the tiles it reads
// have finished the stage before; while a thread waits, it fetches the
// slots of the tiles that are already done; a late thread's tiles are taken
// over instead of waited for.  The two trial states alternate, so that no
// tile overwrites what another still reads.
//
// The element kernel (fastengine/equations_kernel.hpp) works, as the
// program's fast kernel does, on slots split into their four real and four
// imaginary parts, and gives value for value the plain propagator's
// results, whatever the number of threads and whichever thread computes a
// tile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "evolution/general_equations.hpp"
#include "evolution/propagator.hpp"
#include "fastengine/equations_kernel.hpp"
#include "fastengine/team_size.hpp"
#include "fastengine/tiling.hpp"
#include "textout/array.hpp"
#include "teamsync/tile_scheduler.hpp"

namespace fastengine {

class equations_propagator final : public evolution::propagator {
 public:
  static constexpr std::int32_t chunk_steps = 100;
  // The least work (in 4x4 products per stage) a thread of the team gets:
  // small hierarchies run on fewer threads than offered.  (The tests lower
  // it to share small hierarchies out.)  About what a thread of the
  // program's engine gets in the program's hierarchy on 15 threads.
  static constexpr std::int64_t min_cost_per_thread = 500;

  // threads = 0: teams of up to the OpenMP runtime's default size, chosen
  // per chunk by a team_size_tuner (fastengine/team_size.hpp); threads > 0:
  // always that many.  Either way at most so many threads that each has
  // min_cost of work.  `equations` must outlive the propagator.
  equations_propagator(const evolution::general_equations& equations, double ST, int threads = 0,
                       std::int64_t min_cost = min_cost_per_thread,
                       instruction_set set = best_instruction_set());
  void advance(evolution::hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) override;

  // Tiles computed by a thread other than their owner, since construction.
  long takeovers() const { return takeovers_; }

 private:
  const tiling& tiling_of(int team);
  static void work(void* context, int tile, std::uint32_t phase);
  static void read_ready(void* context, int tile, std::uint32_t phase, int read);

  const evolution::general_equations& equations_;
  int max_threads_;
  std::unique_ptr<team_size_policy> policy_;  // none: always max_threads_
  equations_kernel_tables tables_;
  equations_stage_function kernel_;
  // The state and the work buffers in the split layout.
  textout::array<double> y_, trial_a_, trial_b_, k1_, k23_;
  stage_buffers buffers_{};
  std::vector<std::unique_ptr<tiling>> tilings_;  // by team size
  const tiling* current_ = nullptr;
  teamsync::tile_scheduler scheduler_;
  long takeovers_ = 0;
};

}  // namespace fastengine
