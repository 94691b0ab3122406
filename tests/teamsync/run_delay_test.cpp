// The run-queue delay of the calling thread, as the team tuners read it.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "teamsync/run_delay.hpp"

namespace {

using namespace std::chrono_literals;

bool reported() { return ::access("/proc/thread-self/schedstat", R_OK) == 0; }

void spin_for(std::chrono::steady_clock::duration d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
  }
}

TEST(RunDelay, NeverDecreases) {
  if (!reported()) GTEST_SKIP() << "this system has no /proc/thread-self/schedstat";
  std::int64_t last = teamsync::run_queue_delay_ns();
  ASSERT_GE(last, 0);
  for (int i = 0; i < 200; ++i) {
    const std::int64_t now = teamsync::run_queue_delay_ns();
    EXPECT_GE(now, last);
    last = now;
  }
}

// Two threads kept busy on one core: each waits for the core while the
// other runs, for about half of the time.  The count must grow (at least a
// millisecond in 200 ms; more on a machine busy with other work).
TEST(RunDelay, GrowsWhileAnotherThreadTakesTheCore) {
  if (!reported()) GTEST_SKIP() << "this system has no /proc/thread-self/schedstat";
  cpu_set_t before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &before)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);

  std::atomic<bool> stop{false};
  std::thread rival([&] {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  const std::int64_t a = teamsync::run_queue_delay_ns();
  spin_for(200ms);
  const std::int64_t b = teamsync::run_queue_delay_ns();
  stop = true;
  rival.join();
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof before, &before), 0);
  EXPECT_GE(a, 0);
  EXPECT_GT(b - a, 1'000'000) << "run-queue delay " << (b - a) << " ns while sharing one core";
}

}  // namespace
