/*
 * Pins down what a run starts from: the sizes and initial values of the relaxation and FID states,
 * and how the process ends when they cannot be allocated.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "driver/run.hpp"
#include "textout/output.hpp"

namespace {

using evolution::complex;

TEST(RunStates, StartFromTheBareSpinPopulations) {
  // Slots run from -1 (the zero slot) to n_regular, hence n_regular + 2 of them: 3061 for 3059,
  // and 2 for the smallest hierarchy.
  for (const std::int32_t n_regular : {3059, 0}) {
    const driver::run_states s = driver::allocate_states(n_regular);
    ASSERT_EQ(s.relax_state.slot_count(), static_cast<std::uint64_t>(n_regular) + 2);
    ASSERT_EQ(s.fid_state.slot_count(), static_cast<std::uint64_t>(n_regular) + 2);
    EXPECT_EQ(s.relax_state(1, 0), complex(0.04742587317756678, 0.0));
    EXPECT_EQ(s.relax_state(2, 0), complex(0.0, 0.0));
    EXPECT_EQ(s.relax_state(3, 0), complex(0.0, 0.0));
    EXPECT_EQ(s.relax_state(4, 0), complex(0.9525741268224333, 0.0));
    for (std::int32_t e = -1; e <= n_regular; ++e) {
      for (int k = 1; k <= 4; ++k) {
        // Slot 0 of relax_state holds the populations checked above; fid_state must be zero there
        // too.
        if (e != 0) {
          ASSERT_EQ(s.relax_state(k, e), complex(0.0, 0.0)) << e;
        }
        ASSERT_EQ(s.fid_state(k, e), complex(0.0, 0.0)) << e;
      }
    }
  }
}

// States too large for the process's address space: the run stops with
// FAILED on the error stream and a failure status, and writes nothing else.
TEST(RunStatesDeathTest, FailedAllocationStopsWithFailed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The address-space limit is set inside the child, so later tests keep theirs. If the allocation
  // returned, _exit(0) would give the wrong status and fail the test.
  EXPECT_EXIT(
      {
        textout::start_output();
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = std::uint64_t{1} << 30;
        setrlimit(RLIMIT_AS, &limit);
        driver::allocate_states(100'000'000);  // 6.4 GB per state
        textout::write_record(textout::console_unit, "not reached");
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "^FAILED\r\n$");
}

}  // namespace
