#include "evolution/team_sync.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace evolution {

namespace detail {

namespace {

// How long a waiter spins before it goes to sleep.  A stage of the
// integrator takes a few microseconds; a much longer wait means a team
// thread has been descheduled, and spinning on would only take a core away
// from it.
constexpr auto spin_budget = std::chrono::microseconds(200);

inline void cpu_relax() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          nullptr, nullptr, 0);
}

void futex_wake_all(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
          nullptr, nullptr, 0);
}

// Waits until w.value >= target.
void wait_at_least(progress_word& w, std::uint32_t target) {
  if (w.value.load(std::memory_order_acquire) >= target) return;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (w.value.load(std::memory_order_acquire) >= target) return;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() - start > spin_budget) break;
  }
  // Sleep.  The announcement and the re-check are sequentially consistent,
  // as are the publisher's store and its look at the sleeper count, so
  // either the publisher sees a sleeper or the sleeper sees the new value.
  w.sleepers.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    const std::uint32_t now = w.value.load(std::memory_order_seq_cst);
    if (now >= target) break;
    futex_wait(w.value, now);
  }
  w.sleepers.fetch_sub(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
}

// Sets w.value = value (value >= the old value) and wakes its sleepers.
void publish(progress_word& w, std::uint32_t value) {
  w.value.store(value, std::memory_order_seq_cst);
  if (w.sleepers.load(std::memory_order_seq_cst) != 0) futex_wake_all(w.value);
}

}  // namespace

}  // namespace detail

neighbour_sync::neighbour_sync(int max_threads)
    : max_threads_(max_threads < 1 ? 1 : max_threads),
      done_(std::make_unique<detail::progress_word[]>(static_cast<std::size_t>(max_threads_))) {}

void neighbour_sync::reset(std::vector<std::vector<int>> neighbours) {
  neighbours_ = std::move(neighbours);
  for (int t = 0; t < max_threads_; ++t) done_[t].value.store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}

void neighbour_sync::finish_phase(int thread, std::uint32_t phase) {
  detail::publish(done_[thread], phase);
  for (const int d : neighbours_[static_cast<std::size_t>(thread)])
    detail::wait_at_least(done_[d], phase);
}

}  // namespace evolution
