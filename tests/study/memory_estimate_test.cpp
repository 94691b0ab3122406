// The memory estimate of a point against what a run of the point allocates.
//
// Every allocation of this test program goes through the counting malloc
// below, which keeps the bytes in use and their peak.  Each case computes a
// point in a child process of its own (the output layer belongs to one
// process), from a baseline taken just before, and sends the peak back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "fastengine/rk4_propagator.hpp"
#include "study/memory_estimate.hpp"
#include "study/solve_point.hpp"
#include "study/study_file.hpp"
#include "textout/output.hpp"

// ---- counting allocator -------------------------------------------------

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> peak{0};

void* counted(void* p) {
  if (p) {
    const std::int64_t now = in_use.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                             static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  return p;
}

void uncounted(void* p) {
  if (p) in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void free(void* p) {
  uncounted(p);
  __libc_free(p);
}
void* realloc(void* p, std::size_t n) {
  uncounted(p);
  return counted(__libc_realloc(p, n));
}
void* memalign(std::size_t alignment, std::size_t n) { return counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(std::size_t alignment, std::size_t n) { return counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  void* p = counted(__libc_memalign(alignment, n));
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}

namespace {

// The peak of the bytes in use while `p` is computed with `threads`
// threads (with the solve for equilibrium_distance or without it), above
// what was in use before; -1 if the child failed.
std::int64_t peak_bytes_of(const study::point& p, int threads, const std::string& folder, bool distance_solve) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::int64_t result = -1;
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);  // the run's console
    if (::chdir(folder.c_str()) == 0) {
      omp_set_num_threads(threads);
      textout::start_output();
      const std::int64_t baseline = in_use.load();
      peak.store(baseline);
      try {
        (void)study::compute_point(p, distance_solve);
        result = peak.load() - baseline;
      } catch (...) {
      }
    }
    (void)!::write(fds[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::int64_t result = -1;
  if (::read(fds[0], &result, sizeof result) != sizeof result) result = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

struct estimate_case {
  const char* name;
  const char* run;  // the [run] table's extra lines
  int threads;
  bool distance_solve = true;  // false: the run is compared with the estimate's run part
};

void PrintTo(const estimate_case& c, std::ostream* os) { *os << c.name << " with " << c.threads << (c.threads == 1 ? " thread" : " threads"); }

class MemoryEstimate : public ::testing::TestWithParam<estimate_case> {};

// The estimate covers the run's peak, and is no more than a few times it
// (an estimate far above would keep points from running side by side).
TEST_P(MemoryEstimate, CoversWhatTheRunAllocates) {
  const estimate_case c = GetParam();
  const std::string text = std::string("[parameters]\nJmax = 3\n[run]\nrelaxation_samples = 1\n"
                                       "steps_per_relaxation_sample = 20\nfid_points = 8\nsteps_per_fid_point = 5\n") +
                           c.run + "[scan]\nnmax = [11]\n";
  const study::study_definition s = study::parse_study(text, std::string(c.name) + ".toml");
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("memory_estimate_" + std::to_string(::getpid()) + "_" + c.name))
          .string();
  std::filesystem::create_directories(folder);
  const std::int64_t used = peak_bytes_of(s.points[0], c.threads, folder, c.distance_solve);
  std::filesystem::remove_all(folder);
  ASSERT_GT(used, 0) << "the point's run failed";
  const auto estimate = static_cast<std::int64_t>(c.distance_solve ? study::memory_of(s.points[0], c.threads)
                                                                    : study::memory_parts(s.points[0], c.threads).run);
  std::printf("%s: the run's peak %lld bytes, the estimate %lld (%.2f times)\n", c.name,
              static_cast<long long>(used), static_cast<long long>(estimate),
              static_cast<double>(estimate) / static_cast<double>(used));
  EXPECT_GE(estimate, used) << c.name << ": estimate " << estimate << " bytes, the run's peak " << used;
  EXPECT_LE(estimate, 4 * used) << c.name << ": estimate " << estimate << " bytes, the run's peak " << used;
}

INSTANTIATE_TEST_SUITE_P(
    Points, MemoryEstimate,
    ::testing::Values(
        estimate_case{"relaxation", "", 2},
        estimate_case{"relaxation_without_distance", "", 2, false},
        estimate_case{"resolvent_without_distance",
                      "spectrum = \"resolvent\"\nspectrum_omega = { start = 0.5, stop = 1.5, count = 40 }\n", 3, false},
        estimate_case{"steady_state", "equilibrium = \"steady-state\"\n", 2},
        estimate_case{"resolvent", "spectrum = \"resolvent\"\nspectrum_omega = { start = 0.5, stop = 1.5, count = 40 }\n", 3},
        estimate_case{"steady_resolvent",
                      "equilibrium = \"steady-state\"\nspectrum = \"resolvent\"\n"
                      "spectrum_omega = { start = 0.5, stop = 1.5, count = 20 }\n",
                      1},
        estimate_case{"adaptive", "integrator = \"adaptive\"\n", 2},
        estimate_case{"adaptive_steady", "equilibrium = \"steady-state\"\nintegrator = \"adaptive\"\n", 3}),
    [](const ::testing::TestParamInfo<estimate_case>& info) { return std::string(info.param.name); });

// The adaptive integrator holds eleven state-sized buffers (fourteen with
// its vector kernel) where the fixed step's engine holds five: its points
// are counted with them.
TEST(MemoryEstimateAdaptive, CountsTheIntegratorsBuffers) {
  const char* base = "[parameters]\nJmax = 3\n[run]\n";
  const study::study_definition fixed = study::parse_study(std::string(base) + "[scan]\nnmax = [15]\n", "fixed.toml");
  const study::study_definition adaptive =
      study::parse_study(std::string(base) + "integrator = \"adaptive\"\n[scan]\nnmax = [15]\n", "adaptive.toml");
  const std::int64_t elements = study::elements_of(fixed.points[0]);
  const std::uint64_t state = static_cast<std::uint64_t>(elements + 1) * 64;  // one state-sized buffer
  const std::uint64_t with_fixed = study::memory_of(fixed.points[0], 1);
  const std::uint64_t with_adaptive = study::memory_of(adaptive.points[0], 1);
  // Six buffers more than the fixed step's five, less what the fixed step's
  // links and tilings take beyond them.
  EXPECT_GE(with_adaptive, with_fixed + 2 * state) << with_fixed << " and " << with_adaptive << " bytes";
  EXPECT_GE(with_adaptive - (with_fixed - fastengine::propagator_bytes(3, static_cast<std::int32_t>(elements - 1), 1)),
            14 * state);
}

// The 80 % rule: a point is refused when its run needs more than 80 % of the
// machine's memory, not only above all of it.
TEST(MemoryRule, APointAboveEightyPercentIsRefused) {
  const study::study_definition s = study::parse_study("[parameters]\nJmax = 3\n[scan]\nnmax = [15, 20]\n", "rule.toml");
  const std::uint64_t largest = study::memory_parts(s.points[1], 4).run;
  const study::machine roomy{4, largest / 75 * 100, {}, {}};   // the point takes 75 %
  const study::machine tight{4, largest / 86 * 100, {}, {}};   // 86 %, as 20.2 GiB of 23.5 GiB
  EXPECT_NO_THROW(study::check_memory(s, roomy));
  EXPECT_THROW(study::check_memory(s, tight), study::study_error);
  const std::string why = study::memory_shortfall(s, tight);
  EXPECT_NE(why.find("rule.toml:4: key 'scan.nmax': point 1 (Jmax = 3, nmax = 20) needs"), std::string::npos) << why;
  EXPECT_NE(why.find("80 %"), std::string::npos) << why;
  EXPECT_EQ(study::memory_shortfall(s, roomy), "");
}

// A relaxation point's run and its optional solve for equilibrium_distance
// are counted apart: a point whose time stepping fits is run, without the
// solve where the solve does not fit (Jmax = 6, nmax = 18: about 0.4 GiB
// for the run, 21 GiB with the solve, once refused on a machine of 23.5 GiB).
enum class optional_solve {
  none,    // a steady-state point: its solve is its equilibrium
  beyond,  // a relaxation point whose solve takes it beyond its run's peak
  within,  // one whose solve fits in the room of its run's peak (the resolvent's)
};
struct parts_case {
  const char* name;
  const char* text;  // the study file
  optional_solve optional;
};

void PrintTo(const parts_case& c, std::ostream* os) { *os << c.name; }

class MemoryParts : public ::testing::TestWithParam<parts_case> {};

TEST_P(MemoryParts, TheOptionalSolveIsCountedApartFromTheRun) {
  const parts_case c = GetParam();
  const study::study_definition s = study::parse_study(c.text, std::string(c.name) + ".toml");
  const study::point& p = s.points.back();
  const study::point_memory parts = study::memory_parts(p, 15);
  EXPECT_EQ(study::memory_of(p, 15), parts.with_distance);
  EXPECT_GT(parts.run, 0u);
  if (c.optional == optional_solve::none) {
    // A steady-state point's solve is its equilibrium: part of the run.
    EXPECT_EQ(parts.distance_solve, 0u);
    EXPECT_EQ(parts.with_distance, parts.run);
    EXPECT_EQ(study::distance_skip_note(p, 15, parts.run), "");
    return;
  }
  EXPECT_GT(parts.distance_solve, 0u);
  if (c.optional == optional_solve::within) {
    // Never left out for want of memory: it needs no more than the run.
    EXPECT_EQ(parts.with_distance, parts.run);
    EXPECT_EQ(study::distance_skip_note(p, 15, parts.run), "");
    return;
  }
  EXPECT_GT(parts.with_distance, parts.run);
  EXPECT_GE(parts.with_distance, parts.distance_solve);
  // A budget that holds the run but not the solve: the run goes on, the
  // solve is left out with a note that says how much it needs and what is
  // left beside the run.
  const std::uint64_t budget = parts.run + (parts.with_distance - parts.run) / 2;
  const std::string note = study::distance_skip_note(p, 15, budget);
  EXPECT_EQ(note, "skipped: the steady-state solve needs " + study::size_text(parts.distance_solve) + ", " +
                      study::size_text(budget - parts.run) + " available");
  EXPECT_EQ(study::distance_skip_note(p, 15, parts.with_distance), "");
  // A machine whose usable memory is that budget runs the point, with the
  // run's memory and not the solve's.
  const study::machine m{15, budget / study::usable_memory_percent * 100 + 100, {}, {}};
  EXPECT_NO_THROW(study::check_memory(s, m));
  EXPECT_EQ(study::memory_as_run(p, m), parts.run);
  const study::machine roomy{15, parts.with_distance / study::usable_memory_percent * 100 + 100, {}, {}};
  EXPECT_EQ(study::memory_as_run(p, roomy), parts.with_distance);
}

INSTANTIATE_TEST_SUITE_P(
    Points, MemoryParts,
    ::testing::Values(
        parts_case{"issue_point", "[parameters]\nJmax = 6\n[scan]\nnmax = [18]\n", optional_solve::beyond},
        parts_case{"resolvent", "[parameters]\nJmax = 3\n[run]\nspectrum = \"resolvent\"\n"
                                "spectrum_omega = { start = 0.5, stop = 1.5, count = 40 }\n[scan]\nnmax = [12]\n", optional_solve::within},
        parts_case{"adaptive", "[parameters]\nJmax = 3\n[run]\nintegrator = \"adaptive\"\n[scan]\nnmax = [12]\n", optional_solve::beyond},
        parts_case{"bath", "[parameters]\nnmax = 6\n[[bath]]\ntype = \"drude\"\ncoupling = { z = 1.0 }\n"
                           "gamma = 0.5\nterms = 2\n[scan]\nbath1.lambda = [0.1]\n", optional_solve::beyond},
        parts_case{"steady_state", "[parameters]\nJmax = 3\n[run]\nequilibrium = \"steady-state\"\n[scan]\nnmax = [12]\n",
                   optional_solve::none}),
    [](const ::testing::TestParamInfo<parts_case>& info) { return std::string(info.param.name); });

// The point of the issue in figures: its run is a small part of the
// machine, its solve is not, and the study is no longer refused.
TEST(MemoryParts, TheLargeRelaxationPointRunsWithoutItsSolve) {
  const study::study_definition s = study::parse_study("[parameters]\nJmax = 6\n[scan]\nnmax = [18]\n", "large.toml");
  const study::point_memory parts = study::memory_parts(s.points[0], 15);
  EXPECT_LT(parts.run, 1ull << 30) << parts.run;
  EXPECT_GT(parts.distance_solve, 20ull << 30) << parts.distance_solve;
  const study::machine m{15, 25232932864ull, {}, {}};  // 23.5 GiB
  EXPECT_EQ(study::memory_shortfall(s, m), "");
  EXPECT_NE(study::distance_skip_note(s.points[0], 15, study::usable_memory(m)), "");
  // Where the solve fits beside a run of one thread but not of fifteen, the
  // point may make it with the team it gets: the schedule counts it with
  // the whole usable memory.
  const std::uint64_t one = study::memory_parts(s.points[0], 1).with_distance;
  ASSERT_LT(one, parts.with_distance);
  const study::machine between{15, (one + (parts.with_distance - one) / 2) / study::usable_memory_percent * 100, {}, {}};
  EXPECT_EQ(study::memory_as_run(s.points[0], between), study::usable_memory(between));
}

}  // namespace
