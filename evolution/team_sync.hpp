// Synchronisation of a fixed team of threads that meet millions of times per
// run, a few microseconds apart.
//
// neighbour_sync: every thread waits only for the threads it exchanges data
// with, so that a thread is never held up by one that shares nothing with it.
// Announcing a phase is one store to the thread's own cache line.
//
// A waiter spins for a short while and then sleeps in the kernel, so
// a team that shares the machine with other busy processes slows down but
// never hangs or burns a core while waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace evolution {

namespace detail {
// A counter that only grows, on a cache line of its own, with the number of
// threads asleep on it.
struct alignas(64) progress_word {
  std::atomic<std::uint32_t> value{0};
  std::atomic<std::uint32_t> sleepers{0};
};
}  // namespace detail

class neighbour_sync {
 public:
  explicit neighbour_sync(int max_threads);
  neighbour_sync(const neighbour_sync&) = delete;
  neighbour_sync& operator=(const neighbour_sync&) = delete;

  // Prepares a team of neighbours.size() threads; neighbours[t] lists the
  // threads whose phases thread t must wait for (whose data it reads, and
  // which read data it writes).  Called while no thread waits.
  void reset(std::vector<std::vector<int>> neighbours);

  // Thread t has finished phase `phase` (1, 2, ... in order): announces it
  // and returns once every neighbour of t has finished that phase too.
  // Everything a neighbour wrote before its announcement is then visible.
  void finish_phase(int thread, std::uint32_t phase);

 private:
  int max_threads_;
  std::unique_ptr<detail::progress_word[]> done_;
  std::vector<std::vector<int>> neighbours_;
};

}  // namespace evolution
