#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

#include "evolution/thread_limit.hpp"

namespace {

// A field of /proc/self/status ("VmSize:", "Threads:"), as a number.
long status_field(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == name) {
      in >> value;
      return value;
    }
    std::getline(in, key);
  }
  return value;
}

// The probe's threads and stacks are gone when it returns: no thread is
// left running and no address space stays taken.
TEST(ThreadLimit, ProbeLeavesNoThreadOrStackBehind) {
  const long threads = status_field("Threads:");
  const long vm = status_field("VmSize:");
  ASSERT_GT(threads, 0);
  EXPECT_EQ(evolution::creatable_threads(6), 6);
  EXPECT_EQ(status_field("Threads:"), threads);
  EXPECT_EQ(status_field("VmSize:"), vm);
}

// Under a virtual-memory limit that leaves room for about two more thread
// stacks, the team is capped so that a parallel region of the capped size
// runs (the runtime would end the process if it could not create a thread).
// Exits 0 when it does, another status naming what went wrong.
[[noreturn]] void run_a_team_under_a_memory_limit() {
  const long vm_kib = status_field("VmSize:");
  pthread_attr_t attr;
  std::size_t stack = 0;
  if (pthread_getattr_default_np(&attr) != 0) _exit(9);
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  const rlim_t room = static_cast<rlim_t>(vm_kib) * 1024 + 2 * stack + stack / 2;
  rlimit limit{room, room};
  if (vm_kib <= 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
  omp_set_num_threads(16);
  const int team = evolution::limit_team_to_creatable_threads();
  if (team != omp_get_max_threads() || team < 1 || team >= 16) _exit(11);
  int got = 0;
#pragma omp parallel
  {
#pragma omp single
    got = omp_get_num_threads();
  }
  _exit(got == team ? 0 : 12);
}

TEST(ThreadLimit, CappedTeamCanBeCreatedUnderAMemoryLimit) {
  // A fresh process: the runtime of this one may have threads already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_a_team_under_a_memory_limit(), testing::ExitedWithCode(0), "");
}

}  // namespace
