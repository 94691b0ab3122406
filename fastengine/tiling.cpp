/*
 * Divides the elements among a team's threads by estimated cost and works out which tile reads
 * which. Running sums of the costs are cut first into one block per thread, then each block into
 * tiles. The links then give the tile graph, the order in which an owner takes its tiles, and the
 * lists of slots that fetch_early later prefetches. Tile numbers index the plans, owners, reads
 * and early lists alike, so these must stay in step.
 */
#include "fastengine/tiling.hpp"

#include <algorithm>

namespace fastengine {

double element_cost(const fastengine::kernel_tables& t, std::int32_t e) {
  const std::int32_t* link = t.links.data() + static_cast<std::int64_t>(e) * t.links_per_element;
  int present = 0;
  for (std::int32_t l = 0; l < t.links_per_element; ++l) present += link[l] != 0;
  // The link in position 1 counts twice, in its own term and among those present: with it and two
  // others the cost is 1 + 0.45 + 3 * 0.135 = 1.855.
  return 1.0 + (link[1] != 0 ? 0.45 : 0.0) + 0.135 * present;
}

namespace {

// Cuts [lo, hi) into `parts` contiguous runs of about equal cost (prefix[e]:
// the cost of the elements before e); boundaries[j] .. boundaries[j + 1] is
// run j.
std::vector<std::int32_t> cut(const std::vector<double>& prefix, std::int32_t lo, std::int32_t hi,
                              int parts) {
  // Targets rise with j, so e only moves forward and one pass finds all boundaries. A costly
  // element can span two targets, which leaves an empty run.
  std::vector<std::int32_t> boundaries{lo};
  std::int32_t e = lo;
  for (int j = 1; j < parts; ++j) {
    const double target = prefix[static_cast<std::size_t>(lo)] +
                          (prefix[static_cast<std::size_t>(hi)] - prefix[static_cast<std::size_t>(lo)]) * j / parts;
    // The first boundary whose cost before it reaches the target, or the
    // one just before it if that is closer.
    while (e < hi && prefix[static_cast<std::size_t>(e)] < target) ++e;
    // Element costs 1, 1, 3 in two parts give a target of 2.5: the scan stops at 3 (cost 5), but 2
    // (cost 2) is closer, so the runs are [0, 2) and [2, 3). The first test keeps the step back
    // from emptying the run.
    std::int32_t b = e;
    if (b > boundaries.back() + 1 &&
        target - prefix[static_cast<std::size_t>(b - 1)] < prefix[static_cast<std::size_t>(b)] - target)
      --b;
    boundaries.push_back(std::max(b, boundaries.back()));
  }
  boundaries.push_back(hi);
  return boundaries;
}

}  // namespace

tiling make_tiling(const fastengine::kernel_tables& t, int team, int tiles_per_thread) {
  const fastengine::link_table links = fastengine::links_of(t);
  std::vector<double> cost(static_cast<std::size_t>(links.elements));
  for (std::int32_t e = 0; e < links.elements; ++e) cost[static_cast<std::size_t>(e)] = element_cost(t, e);
  return make_tiling(links, cost, team, tiles_per_thread);
}

tiling make_tiling(const fastengine::link_table& t, const std::vector<double>& cost, int team,
                   int tiles_per_thread) {
  const std::int32_t elements = t.elements;
  tiling out;
  out.graph.order.resize(static_cast<std::size_t>(team));
  std::vector<int> tile_of(static_cast<std::size_t>(elements));
  std::vector<int> block_of_element(static_cast<std::size_t>(elements));
  std::vector<double> prefix(static_cast<std::size_t>(elements) + 1, 0.0);
  for (std::int32_t e = 0; e < elements; ++e)
    prefix[static_cast<std::size_t>(e) + 1] = prefix[static_cast<std::size_t>(e)] + cost[static_cast<std::size_t>(e)];
  const std::vector<std::int32_t> blocks = cut(prefix, 0, elements, team);
  for (int b = 0; b < team; ++b) {
    const std::int32_t blo = blocks[static_cast<std::size_t>(b)], bhi = blocks[static_cast<std::size_t>(b) + 1];
    for (std::int32_t e = blo; e < bhi; ++e) block_of_element[static_cast<std::size_t>(e)] = b;
    // An empty block gets no parts, and its thread an empty order.
    const int parts = std::min<std::int32_t>(tiles_per_thread < 1 ? 1 : tiles_per_thread, bhi - blo);
    const std::vector<std::int32_t> tiles = cut(prefix, blo, bhi, parts);
    for (int j = 0; j < parts; ++j) {
      const std::int32_t lo = tiles[static_cast<std::size_t>(j)], hi = tiles[static_cast<std::size_t>(j) + 1];
      if (lo == hi) continue;
      const int tile = static_cast<int>(out.plans.size());
      for (std::int32_t e = lo; e < hi; ++e) tile_of[static_cast<std::size_t>(e)] = tile;
      out.plans.push_back(fastengine::make_prefetch_plan(t, lo, hi, blo, bhi));
      out.graph.owner.push_back(b);
      out.graph.order[static_cast<std::size_t>(b)].push_back(tile);
    }
  }

  // A tile reads the tiles of its elements' links; links come in pairs (up
  // from one element is down from the other), so the relation is
  // symmetric, and it is made so explicitly.
  const int tiles = static_cast<int>(out.plans.size());
  // A full matrix, so that many links between the same two tiles leave a single entry.
  std::vector<std::vector<char>> reads(static_cast<std::size_t>(tiles),
                                       std::vector<char>(static_cast<std::size_t>(tiles), 0));
  std::vector<long> read_by_others(static_cast<std::size_t>(tiles), 0);
  for (std::int32_t e = 0; e < elements; ++e) {
    const int a = tile_of[static_cast<std::size_t>(e)];
    for (std::int32_t l = 0; l < t.links_per_element; ++l) {
      // Offsets count doubles, eight to a slot, with the zero slot first: 0 gives -1, 8 gives
      // element 0, 16 gives element 1.
      const std::int32_t slot = t.of(e)[l] / 8 - 1;
      if (slot < 0) continue;  // the zero slot
      const int b = tile_of[static_cast<std::size_t>(slot)];
      if (b != a) reads[a][b] = reads[b][a] = 1;
      // Counts links rather than distinct slots, and only those that cross a block boundary.
      if (block_of_element[static_cast<std::size_t>(slot)] != block_of_element[static_cast<std::size_t>(e)])
        ++read_by_others[static_cast<std::size_t>(b)];
    }
  }
  // Scanning b upwards leaves each list sorted, which the binary search below relies on.
  out.graph.reads.resize(static_cast<std::size_t>(tiles));
  for (int a = 0; a < tiles; ++a)
    for (int b = 0; b < tiles; ++b)
      if (reads[a][b]) out.graph.reads[static_cast<std::size_t>(a)].push_back(b);
  out.early.resize(static_cast<std::size_t>(tiles));
  for (int a = 0; a < tiles; ++a) {
    const std::vector<int>& r = out.graph.reads[static_cast<std::size_t>(a)];
    out.early[static_cast<std::size_t>(a)].resize(r.size());
    const fastengine::prefetch_plan& p = out.plans[static_cast<std::size_t>(a)];
    for (const std::int32_t offset : p.reads) {  // the slots outside the block
      const int b = tile_of[static_cast<std::size_t>(offset / 8 - 1)];
      // The position in the reads list is also the index into early, so the two can be walked
      // together.
      const auto at = std::lower_bound(r.begin(), r.end(), b);
      out.early[static_cast<std::size_t>(a)][static_cast<std::size_t>(at - r.begin())].push_back(offset);
    }
    for (auto& list : out.early[static_cast<std::size_t>(a)]) {
      // Removes repeats, so that a slot is prefetched once.
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
  }
  for (std::vector<int>& order : out.graph.order)
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
      // Tiles that other threads wait for most come first; the stable sort keeps ties in element
      // order.
      return read_by_others[static_cast<std::size_t>(x)] > read_by_others[static_cast<std::size_t>(y)];
    });
  return out;
}

void fetch_early(const tiling& t, const stage_buffers& b, int tile, std::uint32_t phase, int read) {
  // Phases count from 1: phase 6 is stage 2 of the second step and reads trial_a, phase 7 is stage
  // 3 and reads trial_b.
  const int stage = static_cast<int>((phase - 1) % 4) + 1;
  const double* source = stage == 1 ? b.y : (stage == 3 ? b.trial_b : b.trial_a);
  for (const std::int32_t offset : t.early[static_cast<std::size_t>(tile)][static_cast<std::size_t>(read)])
    __builtin_prefetch(source + offset, 0, 3);
}

}  // namespace fastengine
