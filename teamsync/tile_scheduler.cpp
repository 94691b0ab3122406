#include "teamsync/tile_scheduler.hpp"

#include <algorithm>
#include <limits>

namespace teamsync {

const char* check_graph(const tile_graph& g) {
  const int tiles = g.tiles(), threads = g.threads();
  if (g.reads.size() != g.owner.size()) return "reads and owner differ in size";
  for (int i = 0; i < tiles; ++i)
    if (g.owner[i] < 0 || g.owner[i] >= threads) return "an owner outside the team";
  std::vector<std::vector<char>> r(static_cast<std::size_t>(tiles),
                                   std::vector<char>(static_cast<std::size_t>(tiles), 0));
  for (int i = 0; i < tiles; ++i)
    for (const int j : g.reads[i]) {
      if (j < 0 || j >= tiles) return "a read of a tile that does not exist";
      if (j == i) return "a tile that reads itself";
      if (r[i][j]) return "a read listed twice";
      r[i][j] = 1;
    }
  for (int i = 0; i < tiles; ++i)
    for (int j = 0; j < tiles; ++j)
      if (r[i][j] != r[j][i]) return "reads that are not symmetric";
  std::vector<int> listed(static_cast<std::size_t>(tiles), 0);
  for (int t = 0; t < threads; ++t)
    for (const int i : g.order[t]) {
      if (i < 0 || i >= tiles || g.owner[i] != t) return "an order lists a tile of another thread";
      if (listed[i]++) return "a tile listed twice";
    }
  for (int i = 0; i < tiles; ++i)
    if (!listed[i]) return "a tile in no order";
  return "";
}

void tile_scheduler::reset(const tile_graph& g, takeover_rule rule) {
  graph_ = &g;
  rule_ = rule;
  if (g.tiles() > capacity_tiles_) {
    capacity_tiles_ = g.tiles();
    done_ = std::make_unique<progress_word[]>(static_cast<std::size_t>(capacity_tiles_));
    claimed_ = std::make_unique<claim_word[]>(static_cast<std::size_t>(capacity_tiles_));
  }
  if (g.threads() > capacity_threads_) {
    capacity_threads_ = g.threads();
    takeovers_ = std::make_unique<counter[]>(static_cast<std::size_t>(capacity_threads_));
    beats_ = std::make_unique<beat[]>(static_cast<std::size_t>(capacity_threads_));
  }
  for (int i = 0; i < g.tiles(); ++i) {
    done_[i].value.store(0, std::memory_order_relaxed);
    claimed_[i].value.store(0, std::memory_order_relaxed);
  }
  for (int t = 0; t < g.threads(); ++t) {
    takeovers_[t].value = 0;
    beats_[t].value.store(0, std::memory_order_relaxed);
  }
  std::atomic_thread_fence(std::memory_order_release);
}

long tile_scheduler::takeovers(int thread) const { return takeovers_[thread].value; }

// Whether every tile that `tile` reads has finished phase q - 1, looking at
// the reads from position `from` on (those before it are known to have);
// `from` is left at the first one that has not.
bool tile_scheduler::previous_phase_done(int tile, std::uint32_t q, std::size_t& from) const {
  const std::vector<int>& reads = graph_->reads[static_cast<std::size_t>(tile)];
  for (; from < reads.size(); ++from)
    if (done_[reads[from]].load() < q - 1) return false;
  return true;
}

// The tile that holds up phase q of `tile`, followed along what it waits
// for, if it belongs to another thread, is ready and unclaimed: that tile,
// with the phase it is ready for.  Otherwise -1.
int tile_scheduler::late_tile(int tile, std::uint32_t q, int thread, std::uint32_t& its_phase) const {
  for (int depth = 0; depth < 4; ++depth) {
    // Who tile (for phase q) waits for: a tile it reads that has not
    // finished q - 1.
    std::size_t from = 0;
    if (previous_phase_done(tile, q, from)) return -1;
    const int b = graph_->reads[static_cast<std::size_t>(tile)][from];
    const std::uint32_t b_done = done_[b].load();
    if (claimed_[b].value.load(std::memory_order_acquire) != b_done) return -1;  // in progress
    std::size_t b_from = 0;
    if (previous_phase_done(b, b_done + 1, b_from)) {
      if (graph_->owner[static_cast<std::size_t>(b)] == thread) return -1;  // ours: taken anyway
      its_phase = b_done + 1;
      return b;
    }
    tile = b;
    q = b_done + 1;
  }
  return -1;
}

namespace {

using clock = std::chrono::steady_clock;

// A late tile seen ready and unclaimed: which, for which phase, since when,
// and how many tiles its owner had finished by then.
struct late_watch {
  int tile = -1;
  std::uint32_t phase = 0;
  clock::time_point since{};
  std::uint64_t owner_beats = 0;

  // Notes the tile now seen (or none, tile < 0); a different one restarts
  // the watch.
  void see(int t, std::uint32_t q, clock::time_point now, std::uint64_t beats) {
    if (t != tile || q != phase) {
      tile = t;
      phase = q;
      since = now;
      owner_beats = beats;
    }
  }
};

}  // namespace

void tile_scheduler::run(int thread, std::uint32_t phases, const work_functions& f) {
  const std::vector<int>& mine = graph_->order[static_cast<std::size_t>(thread)];
  // Per own tile: the phase its reads were last looked at for, and which of
  // them are known to have finished the phase before.
  std::vector<std::uint32_t> scanned_for(mine.size(), 0);
  std::vector<std::vector<char>> known(mine.size());
  for (std::size_t k = 0; k < mine.size(); ++k)
    known[k].assign(graph_->reads[static_cast<std::size_t>(mine[k])].size(), 0);

  const bool takeovers_on = rule_.at_least.count() >= 0;
  // This thread's mean time per tile (smoothed), by which it judges when a
  // tile of another thread is late.
  double tile_ns = 0;
  bool timed = false;
  long taken = 0;
  const auto compute = [&](int tile, std::uint32_t q) {
    if (takeovers_on) {
      const clock::time_point a = clock::now();
      f.work(f.context, tile, q);
      const double ns = std::chrono::duration<double, std::nano>(clock::now() - a).count();
      tile_ns = timed ? tile_ns + (ns - tile_ns) * 0.125 : ns;
      timed = true;
    } else {
      f.work(f.context, tile, q);
    }
    done_[tile].publish(q);
    beats_[thread].value.store(beats_[thread].value.load(std::memory_order_relaxed) + 1,
                               std::memory_order_relaxed);
  };
  // Takes over the watched tile if it is due: unclaimed for `tiles` of this
  // thread's tile times (and at least rule.at_least) while its owner
  // finished no tile, or for as long as the owner would need for all its
  // tiles and one more even though it did.
  late_watch watch;
  const auto take_if_due = [&](clock::time_point now) {
    if (watch.tile < 0) return false;
    const int owner = graph_->owner[static_cast<std::size_t>(watch.tile)];
    const auto waited = now - watch.since;
    const auto patience = std::max<std::chrono::nanoseconds>(
        rule_.at_least, std::chrono::nanoseconds(static_cast<long>(rule_.tiles * tile_ns)));
    const bool owner_stuck =
        beats_[owner].value.load(std::memory_order_relaxed) == watch.owner_beats;
    const auto busy_owner_limit = std::chrono::nanoseconds(static_cast<long>(
        (static_cast<double>(graph_->order[static_cast<std::size_t>(owner)].size()) + 1) * tile_ns));
    if (waited < patience || (!owner_stuck && waited < busy_owner_limit)) return false;
    std::uint32_t expected = watch.phase - 1;
    if (claimed_[watch.tile].value.compare_exchange_strong(expected, watch.phase,
                                                           std::memory_order_acq_rel)) {
      compute(watch.tile, watch.phase);
      ++taken;
    }
    watch.tile = -1;
    return true;
  };
  const auto owner_beats = [&](int tile) {
    return tile < 0 ? 0
                    : beats_[graph_->owner[static_cast<std::size_t>(tile)]].value.load(
                          std::memory_order_relaxed);
  };

  bool idle = false;
  clock::time_point idle_since{};
  for (;;) {
    // The ready own tile of the lowest phase, first in the order; and the
    // own tile of the lowest phase that is not ready, with what it waits for.
    int best = -1, least = -1, blocker = -1;
    std::uint32_t best_q = std::numeric_limits<std::uint32_t>::max(), least_q = best_q;
    for (std::size_t k = 0; k < mine.size(); ++k) {
      const int i = mine[k];
      const std::uint32_t c = claimed_[i].value.load(std::memory_order_acquire);
      if (c >= phases) continue;
      const std::uint32_t q = c + 1;
      const std::vector<int>& reads = graph_->reads[static_cast<std::size_t>(i)];
      if (scanned_for[k] != q) {
        scanned_for[k] = q;
        std::fill(known[k].begin(), known[k].end(), 0);
      }
      int waits_for = -1;
      for (std::size_t r = 0; r < reads.size(); ++r) {
        if (known[k][r]) continue;
        if (done_[reads[r]].load() >= q - 1) {
          known[k][r] = 1;
          if (f.read_ready) f.read_ready(f.context, i, q, static_cast<int>(r));
        } else if (waits_for < 0) {
          waits_for = reads[r];
        }
      }
      if (waits_for < 0 && done_[i].load() < c) waits_for = i;  // taken over, still being computed
      if (waits_for < 0) {
        if (q < best_q) best = i, best_q = q;
      } else if (q < least_q) {
        least = i, least_q = q, blocker = waits_for;
      }
    }

    if (best >= 0) {
      std::uint32_t expected = best_q - 1;
      if (claimed_[best].value.compare_exchange_strong(expected, best_q, std::memory_order_acq_rel))
        compute(best, best_q);
      idle = false;
      continue;
    }
    if (least < 0) break;  // every phase of every own tile has been taken: help others

    const clock::time_point now = clock::now();
    if (!idle) idle = true, idle_since = now;
    if (takeovers_on) {
      std::uint32_t q = 0;
      const int late = late_tile(least, least_q, thread, q);
      watch.see(late, q, now, owner_beats(late));
      if (take_if_due(now)) {
        idle = false;
        continue;
      }
    }
    if (now - idle_since > spin_budget) {
      // Sleep on what the least advanced own tile waits for.  That tile
      // finishes phase least_q - 1 only after every tile it reads has; no
      // own tile is needed for it, since all of them are at least as far.
      done_[blocker].sleep_until_at_least(least_q - 1);
      idle = false;
      continue;
    }
    for (int i = 0; i < 16; ++i) cpu_relax();
  }

  // Own tiles all taken: take over late tiles of others until every tile
  // has been taken to the last phase, so that a thread descheduled near the
  // end does not hold up the whole team.
  if (takeovers_on) {
    const int tiles = graph_->tiles();
    idle = false;
    watch.tile = -1;
    for (int start = thread;;) {
      int unfinished = -1, late = -1;
      std::uint32_t late_q = 0;
      for (int k = 0; k < tiles; ++k) {
        const int i = (start + k) % tiles;
        const std::uint32_t d = done_[i].load();
        if (d >= phases) continue;
        if (unfinished < 0) unfinished = i;
        if (late >= 0 || claimed_[i].value.load(std::memory_order_acquire) != d) continue;
        std::size_t from = 0;
        if (previous_phase_done(i, d + 1, from)) late = i, late_q = d + 1;
      }
      if (unfinished < 0) break;
      const clock::time_point now = clock::now();
      if (!idle) idle = true, idle_since = now;
      watch.see(late, late_q, now, owner_beats(late));
      if (take_if_due(now)) {
        idle = false;
        start = late;
        continue;
      }
      if (now - idle_since > spin_budget) {
        // Nothing held, so sleeping cannot hold anybody up.
        const std::uint32_t d = done_[unfinished].load();
        if (d < phases) done_[unfinished].sleep_until_at_least(d + 1);
        idle = false;
        continue;
      }
      for (int i = 0; i < 16; ++i) cpu_relax();
    }
  }
  takeovers_[thread].value += taken;
}

}  // namespace teamsync
