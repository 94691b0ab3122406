// A barrier for a fixed team of threads that meet millions of times per run,
// a few microseconds apart.  Arrival is one store to the thread's own cache
// line; thread 0 collects the arrivals and releases the team with one store.
// A waiter spins for a short while and then sleeps in the kernel, so a team
// that shares the machine with other busy processes slows down but never
// hangs or burns a core while waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace evolution {

class team_barrier {
 public:
  explicit team_barrier(int max_threads);
  team_barrier(const team_barrier&) = delete;
  team_barrier& operator=(const team_barrier&) = delete;
  ~team_barrier();

  // Prepares the barrier for a team of `threads` (1 <= threads <= max);
  // called while no thread waits on it.
  void reset(int threads);

  // Every thread of the team calls wait() with its own number 0..threads-1
  // and its own epoch counter (zero after reset); nobody returns before all
  // have arrived, and everything written before the barrier by any thread
  // is visible after it to every thread.
  void wait(int thread, std::uint32_t& epoch);

 private:
  struct alignas(64) word {
    std::atomic<std::uint32_t> value{0};
    std::atomic<std::uint32_t> sleepers{0};
  };
  int max_threads_;
  int threads_ = 1;
  std::unique_ptr<word[]> arrived_;
  word release_;
};

}  // namespace evolution
