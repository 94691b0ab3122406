// How a team divides the hierarchy: every thread owns a contiguous block of
// elements, cut into a few tiles; a tile reads the tiles its elements are
// linked with.
#pragma once

#include <cstdint>
#include <vector>

#include "fastengine/rk4_kernel.hpp"
#include "teamsync/tile_scheduler.hpp"

namespace fastengine {

struct tiling {
  teamsync::tile_graph graph;
  // Per tile: its elements and what it fetches early (the slots outside
  // its owner's block, and for writing its slots that other blocks read).
  std::vector<fastengine::prefetch_plan> plans;
  // Per tile, per tile it reads (as listed in graph.reads): the slots
  // (offsets in doubles) it reads from that tile if the tile lies in
  // another block.  They can be fetched as soon as that tile has finished
  // the stage before.
  std::vector<std::vector<std::vector<std::int32_t>>> early;
};

// The relative cost of element e's stage: a base, the Theta0 product when
// the element has a neighbour one lower in n, and each link to a slot other
// than the zero slot (which stays in every core's cache).  The weights were
// fitted to one thread's time for blocks of the program's hierarchy on the
// development machine; they only decide where blocks end.
double element_cost(const fastengine::kernel_tables& t, std::int32_t e);

// Blocks of about equal cost for a team of `team` threads, each cut into
// `tiles_per_thread` tiles of about equal cost (fewer when a block has fewer
// elements).  A thread computes first,
// among its tiles ready in the same phase, those with the most slots that
// other threads read.
tiling make_tiling(const fastengine::kernel_tables& t, int team, int tiles_per_thread);

// The same for any kernel: its links, and the relative cost of each
// element's stage (cost[e], one per element).
tiling make_tiling(const fastengine::link_table& links, const std::vector<double>& cost, int team,
                   int tiles_per_thread);

// The early fetch of a waiting thread: the slots that `tile` reads from the
// tile graph.reads[tile][read] of another block, which has finished the
// stage before phase `phase`, fetched from that phase's source buffer (as
// the kernels read it: y, trial_a, trial_b, trial_a for stages 1 to 4).
void fetch_early(const tiling& t, const stage_buffers& b, int tile, std::uint32_t phase, int read);

}  // namespace fastengine
