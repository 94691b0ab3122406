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

// One thread's part of a run, step by step: its own tiles, ready ones
// first, with waits that follow and take over late tiles of others; then,
// once its own tiles are all taken, the late tiles of others to the end.
class tile_scheduler::thread_run {
 public:
  thread_run(tile_scheduler& s, int thread, std::uint32_t phases, const work_functions& f)
      : s_(s), g_(*s.graph_), thread_(thread), phases_(phases), f_(f),
        mine_(g_.order[static_cast<std::size_t>(thread)]),
        scanned_for_(mine_.size(), 0), known_(mine_.size()),
        takeovers_on_(s.rule_.at_least.count() >= 0) {
    for (std::size_t k = 0; k < mine_.size(); ++k)
      known_[k].assign(g_.reads[static_cast<std::size_t>(mine_[k])].size(), 0);
  }

  bool takeovers_on() const { return takeovers_on_; }
  long taken() const { return taken_; }

  // Computes own tiles until every phase of every own tile has been taken
  // (by this thread or, when it was late, by another).
  void own_tiles() {
    for (;;) {
      const own_scan o = scan_own_tiles();
      if (o.ready >= 0) {
        claim_and_compute(o.ready, o.ready_q);
        idle_ = false;
        continue;
      }
      if (o.least < 0) return;  // every phase of every own tile has been taken

      const clock::time_point now = clock::now();
      mark_idle(now);
      if (takeovers_on_) {
        std::uint32_t q = 0;
        const int late = s_.late_tile(o.least, o.least_q, thread_, q);
        watch_.see(late, q, now, owner_beats(late));
        if (take_if_due(now)) {
          idle_ = false;
          continue;
        }
      }
      if (spin_budget_spent(now)) {
        // Sleep on what the least advanced own tile waits for.  That tile
        // finishes phase least_q - 1 only after every tile it reads has; no
        // own tile is needed for it, since all of them are at least as far.
        s_.done_[o.blocker].sleep_until_at_least(o.least_q - 1);
        idle_ = false;
        continue;
      }
      spin();
    }
  }

  // Own tiles all taken: takes over late tiles of others until every tile
  // has been taken to the last phase, so that a thread descheduled near the
  // end does not hold up the whole team.
  void late_tiles_of_others() {
    idle_ = false;
    watch_.tile = -1;
    for (int start = thread_;;) {
      const others_scan o = scan_other_tiles(start);
      if (o.unfinished < 0) return;
      const clock::time_point now = clock::now();
      mark_idle(now);
      watch_.see(o.late, o.late_q, now, owner_beats(o.late));
      if (take_if_due(now)) {
        idle_ = false;
        start = o.late;
        continue;
      }
      if (spin_budget_spent(now)) {
        // Nothing held, so sleeping cannot hold anybody up.
        const std::uint32_t d = s_.done_[o.unfinished].load();
        if (d < phases_) s_.done_[o.unfinished].sleep_until_at_least(d + 1);
        idle_ = false;
        continue;
      }
      spin();
    }
  }

 private:
  // What a look at the own tiles found: the ready tile of the lowest phase
  // (first in the order), and the tile of the lowest phase that is not
  // ready, with a tile it waits for.
  struct own_scan {
    int ready = -1;
    std::uint32_t ready_q = std::numeric_limits<std::uint32_t>::max();
    int least = -1;
    std::uint32_t least_q = std::numeric_limits<std::uint32_t>::max();
    int blocker = -1;
  };

  own_scan scan_own_tiles() {
    own_scan o;
    for (std::size_t k = 0; k < mine_.size(); ++k) {
      const int i = mine_[k];
      const std::uint32_t c = s_.claimed_[i].value.load(std::memory_order_acquire);
      if (c >= phases_) continue;
      const std::uint32_t q = c + 1;
      int waits_for = unfinished_read(k, q);
      if (waits_for < 0 && s_.done_[i].load() < c) waits_for = i;  // taken over, still being computed
      if (waits_for < 0) {
        if (q < o.ready_q) o.ready = i, o.ready_q = q;
      } else if (q < o.least_q) {
        o.least = i, o.least_q = q, o.blocker = waits_for;
      }
    }
    return o;
  }

  // The first tile that own tile mine_[k] reads for phase q and that has not
  // finished phase q - 1, or -1.  Reads seen finished are remembered for
  // the phase (and reported to read_ready once).
  int unfinished_read(std::size_t k, std::uint32_t q) {
    const int i = mine_[k];
    const std::vector<int>& reads = g_.reads[static_cast<std::size_t>(i)];
    if (scanned_for_[k] != q) {
      scanned_for_[k] = q;
      std::fill(known_[k].begin(), known_[k].end(), 0);
    }
    int waits_for = -1;
    for (std::size_t r = 0; r < reads.size(); ++r) {
      if (known_[k][r]) continue;
      if (s_.done_[reads[r]].load() >= q - 1) {
        known_[k][r] = 1;
        if (f_.read_ready) f_.read_ready(f_.context, i, q, static_cast<int>(r));
      } else if (waits_for < 0) {
        waits_for = reads[r];
      }
    }
    return waits_for;
  }

  // What a look at all tiles found: the first (from `start` on) that has not
  // finished the last phase, and the first that is ready and unclaimed.
  struct others_scan {
    int unfinished = -1;
    int late = -1;
    std::uint32_t late_q = 0;
  };

  others_scan scan_other_tiles(int start) const {
    others_scan o;
    const int tiles = g_.tiles();
    for (int k = 0; k < tiles; ++k) {
      const int i = (start + k) % tiles;
      const std::uint32_t d = s_.done_[i].load();
      if (d >= phases_) continue;
      if (o.unfinished < 0) o.unfinished = i;
      if (o.late >= 0 || s_.claimed_[i].value.load(std::memory_order_acquire) != d) continue;
      std::size_t from = 0;
      if (s_.previous_phase_done(i, d + 1, from)) o.late = i, o.late_q = d + 1;
    }
    return o;
  }

  void claim_and_compute(int tile, std::uint32_t q) {
    std::uint32_t expected = q - 1;
    if (s_.claimed_[tile].value.compare_exchange_strong(expected, q, std::memory_order_acq_rel))
      compute(tile, q);
  }

  // Phase q of the tile, timed when takeovers are on; then published.
  void compute(int tile, std::uint32_t q) {
    if (takeovers_on_) {
      const clock::time_point a = clock::now();
      f_.work(f_.context, tile, q);
      const double ns = std::chrono::duration<double, std::nano>(clock::now() - a).count();
      tile_ns_ = timed_ ? tile_ns_ + (ns - tile_ns_) * 0.125 : ns;
      timed_ = true;
    } else {
      f_.work(f_.context, tile, q);
    }
    s_.done_[tile].publish(q);
    std::atomic<std::uint64_t>& beats = s_.beats_[thread_].value;
    beats.store(beats.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  // Takes over the watched tile if it is due: unclaimed for `tiles` of this
  // thread's tile times (and at least rule.at_least) while its owner
  // finished no tile, or for as long as the owner would need for all its
  // tiles and one more even though it did.  True when the watch is over
  // (the tile taken, by this thread or another).
  bool take_if_due(clock::time_point now) {
    if (watch_.tile < 0) return false;
    const int owner = g_.owner[static_cast<std::size_t>(watch_.tile)];
    const auto waited = now - watch_.since;
    const auto patience = std::max<std::chrono::nanoseconds>(
        s_.rule_.at_least, std::chrono::nanoseconds(static_cast<long>(s_.rule_.tiles * tile_ns_)));
    const bool owner_stuck =
        s_.beats_[owner].value.load(std::memory_order_relaxed) == watch_.owner_beats;
    const auto busy_owner_limit = std::chrono::nanoseconds(static_cast<long>(
        (static_cast<double>(g_.order[static_cast<std::size_t>(owner)].size()) + 1) * tile_ns_));
    if (waited < patience || (!owner_stuck && waited < busy_owner_limit)) return false;
    std::uint32_t expected = watch_.phase - 1;
    if (s_.claimed_[watch_.tile].value.compare_exchange_strong(expected, watch_.phase,
                                                               std::memory_order_acq_rel)) {
      compute(watch_.tile, watch_.phase);
      ++taken_;
    }
    watch_.tile = -1;
    return true;
  }

  // Tiles the owner of `tile` has finished (0 for no tile).
  std::uint64_t owner_beats(int tile) const {
    return tile < 0 ? 0
                    : s_.beats_[g_.owner[static_cast<std::size_t>(tile)]].value.load(
                          std::memory_order_relaxed);
  }

  // Nothing to do at `now`: the idle time starts unless it has already.
  void mark_idle(clock::time_point now) {
    if (!idle_) idle_ = true, idle_since_ = now;
  }
  bool spin_budget_spent(clock::time_point now) const { return now - idle_since_ > spin_budget; }
  static void spin() {
    for (int i = 0; i < 16; ++i) cpu_relax();
  }

  tile_scheduler& s_;
  const tile_graph& g_;
  const int thread_;
  const std::uint32_t phases_;
  const work_functions& f_;
  const std::vector<int>& mine_;
  // Per own tile: the phase its reads were last looked at for, and which of
  // them are known to have finished the phase before.
  std::vector<std::uint32_t> scanned_for_;
  std::vector<std::vector<char>> known_;
  const bool takeovers_on_;
  // This thread's mean time per tile (smoothed), by which it judges when a
  // tile of another thread is late.
  double tile_ns_ = 0;
  bool timed_ = false;
  long taken_ = 0;
  late_watch watch_;
  bool idle_ = false;
  clock::time_point idle_since_{};
};

void tile_scheduler::run(int thread, std::uint32_t phases, const work_functions& f) {
  thread_run r(*this, thread, phases, f);
  r.own_tiles();
  if (r.takeovers_on()) r.late_tiles_of_others();
  takeovers_[thread].value += r.taken();
}

}  // namespace teamsync
