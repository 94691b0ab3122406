// A team of threads working through phases 1, 2, ... of a set of tiles,
// where a tile's phase reads what some other tiles computed in their
// previous phase.
//
// Every tile has its own progress counter.  A tile may compute phase q as
// soon as it and every tile it reads have finished phase q - 1; nothing else
// is waited for (see tile_graph for what this allows a phase to overwrite).
//
// Every tile has an owner thread, which computes it unless it is late: a
// thread with no ready tile of its own follows what it waits for, and takes
// over a ready tile of another thread once that tile has stayed ready and
// unclaimed for a while (see takeover_rule).  So a slow or descheduled thread's tiles are
// computed by others instead of being waited for, and when nothing is late
// every tile stays with its owner (and its data in its owner's cache).
//
// A thread with nothing to do spins for a while and then sleeps on the
// progress counter it waits for; a busy machine slows the team but never
// stalls it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "teamsync/progress_word.hpp"

namespace teamsync {

// The tiles of a team.
//
// Phase q of tile i may start once tile i and every tile in reads[i] have
// finished phase q - 1.  Since reads is symmetric, no tile that reads tile i
// can then be on a phase before q, nor beyond q before i has finished q: a
// phase may overwrite whatever its readers do not read in the same phase
// (two buffers used in turn suffice).
struct tile_graph {
  std::vector<int> owner;               // per tile: the thread that owns it
  std::vector<std::vector<int>> reads;  // per tile: the other tiles it reads (symmetric)
  // Per thread: its tiles in the order in which it computes those that are
  // ready in the same phase (those other threads wait for first).
  std::vector<std::vector<int>> order;

  int tiles() const { return static_cast<int>(owner.size()); }
  int threads() const { return static_cast<int>(order.size()); }
};

// Checks the graph: owners in range, reads symmetric without self-reads,
// every tile listed once in its owner's order.  Returns an empty string or
// what is wrong.
const char* check_graph(const tile_graph& g);

// When a waiting thread takes over a ready tile of another thread: once
// the tile has stayed unclaimed for `tiles` times the taker's own mean time
// per tile, and at least `at_least`, while the owner finished no tile (it
// is descheduled or stuck); an owner that is busy with its other tiles
// gets as long as it would take for all of them and one more.  A negative
// at_least: never.
struct takeover_rule {
  std::chrono::nanoseconds at_least{std::chrono::microseconds(1)};
  double tiles = 2.0;

  static takeover_rule never() { return {std::chrono::nanoseconds(-1), 0.0}; }
  static takeover_rule at_once() { return {std::chrono::nanoseconds(0), 0.0}; }
};

class tile_scheduler {
 public:
  tile_scheduler() = default;
  tile_scheduler(const tile_scheduler&) = delete;
  tile_scheduler& operator=(const tile_scheduler&) = delete;

  // Prepares a run of `g` (which must outlive the run) from phase 0.
  // Called while no thread of the team runs.
  void reset(const tile_graph& g, takeover_rule rule = {});

  // What the team does, through `context`:
  //  - work(tile, q): phase q of the tile;
  //  - read_ready(tile, q, r) (may be null): reads[tile][r] has finished
  //    phase q - 1, which phase q of the tile reads; called once, on the
  //    tile's owner, when it first sees this (so that it can fetch early
  //    what it will read, while it still waits for other tiles).
  struct work_functions {
    void (*work)(void* context, int tile, std::uint32_t phase);
    void (*read_ready)(void* context, int tile, std::uint32_t phase, int read);
    void* context;
  };

  // Called by every thread 0 .. g.threads()-1 of the team: computes phases
  // 1 .. phases of tiles (its own, and late ones of others).  A thread
  // returns when every phase of its own tiles has been taken by some
  // thread; once all threads have returned, every phase of every tile has
  // been computed, and its writes are visible to the thread that saw the
  // last one return (through the team's join).
  void run(int thread, std::uint32_t phases, const work_functions& f);

  // Tiles of other threads that `thread` computed since the last reset.
  long takeovers(int thread) const;

 private:
  struct alignas(64) claim_word {
    std::atomic<std::uint32_t> value{0};  // the highest phase taken by some thread
  };
  struct alignas(64) counter {
    long value = 0;
  };
  struct alignas(64) beat {
    std::atomic<std::uint64_t> value{0};  // tiles this thread has finished
  };
  class thread_run;  // one thread's part of run()
  bool previous_phase_done(int tile, std::uint32_t q, std::size_t& from) const;
  int late_tile(int tile, std::uint32_t q, int thread, std::uint32_t& its_phase) const;

  const tile_graph* graph_ = nullptr;
  takeover_rule rule_{};
  std::unique_ptr<progress_word[]> done_;
  std::unique_ptr<claim_word[]> claimed_;
  std::unique_ptr<counter[]> takeovers_;
  std::unique_ptr<beat[]> beats_;
  int capacity_tiles_ = 0, capacity_threads_ = 0;
};

}  // namespace teamsync
