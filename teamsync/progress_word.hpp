// A counter that only grows, on a cache line of its own, which threads can
// wait on: a waiter spins for a short while and then sleeps in the kernel,
// so that a team sharing the machine with other busy processes slows down
// but never hangs or burns a core while it waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace teamsync {

// How long a waiter spins before it goes to sleep.  The teams of this
// library meet every few microseconds; a much longer wait means that a
// thread has been descheduled, and spinning on would only take a core away
// from it.
inline constexpr auto spin_budget = std::chrono::microseconds(200);

// One step of a spin loop: tells the processor that this is a busy wait.
void cpu_relax();

struct alignas(64) progress_word {
  std::atomic<std::uint32_t> value{0};
  std::atomic<std::uint32_t> sleepers{0};

  std::uint32_t load() const { return value.load(std::memory_order_acquire); }
  // Sets the value (not below the old one) and wakes the sleepers.
  // Everything the caller wrote before is visible to whoever then sees the
  // new value.
  void publish(std::uint32_t v);
  // Returns once value >= target: spins for up to spin_budget, then sleeps.
  void wait_at_least(std::uint32_t target);
  // Sleeps until value >= target, without spinning first.
  void sleep_until_at_least(std::uint32_t target);
};

}  // namespace teamsync
