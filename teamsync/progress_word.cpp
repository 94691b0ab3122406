#include "teamsync/progress_word.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace teamsync {

namespace {

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
          nullptr, nullptr, 0);
}

void futex_wake_all(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX,
          nullptr, nullptr, 0);
}

}  // namespace

void cpu_relax() {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

void progress_word::publish(std::uint32_t v) {
  // The store and the look at the sleeper count are sequentially
  // consistent, as are a sleeper's registration and its re-check, so either
  // the publisher sees the sleeper or the sleeper sees the new value.
  value.store(v, std::memory_order_seq_cst);
  if (sleepers.load(std::memory_order_seq_cst) != 0) futex_wake_all(value);
}

void progress_word::wait_at_least(std::uint32_t target) {
  if (value.load(std::memory_order_acquire) >= target) return;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (value.load(std::memory_order_acquire) >= target) return;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() - start > spin_budget) break;
  }
  sleep_until_at_least(target);
}

void progress_word::sleep_until_at_least(std::uint32_t target) {
  sleepers.fetch_add(1, std::memory_order_seq_cst);
  for (;;) {
    const std::uint32_t now = value.load(std::memory_order_seq_cst);
    if (now >= target) break;
    futex_wait(value, now);
  }
  sleepers.fetch_sub(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
}

}  // namespace teamsync
