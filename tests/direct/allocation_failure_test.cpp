// Allocations that fail inside the resolvent's threads: the solve reports
// std::bad_alloc to its caller instead of ending the process (an exception
// that leaves an OpenMP region calls std::terminate).  The failures are
// injected by an operator new of this test's own (so in an executable of
// its own): while armed, every allocation of at least `failing_bytes`
// made inside a parallel region fails, the threads' copies of the matrix
// among them.
#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "direct/generator.hpp"
#include "direct/solve.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

std::atomic<bool> armed{false};
std::atomic<std::size_t> failing_bytes{0};

}  // namespace

void* operator new(std::size_t bytes) {
  if (armed.load(std::memory_order_relaxed) && bytes >= failing_bytes.load(std::memory_order_relaxed) &&
      omp_get_level() > 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
// GCC pairs the free below with the library's operator new, not this one,
// and warns of a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Arms the failures for the lifetime of the object.
struct failing_allocations {
  explicit failing_allocations(std::size_t bytes) {
    failing_bytes = bytes;
    armed = true;
  }
  ~failing_allocations() { armed = false; }
};

TEST(ResolventAllocation, AFailedCopyInAThreadIsReportedToTheCaller) {
  const auto h = test_support::build(3, 4);
  const direct::sparse_matrix A = direct::assemble_generator(h->system());
  const evolution::hierarchy_state pulsed = test_support::random_state(h->table.n_regular, 3);
  // Three groups of frequencies on two threads: a parallel region.
  std::vector<double> omegas;
  for (int q = 1; q <= 40; ++q) omegas.push_back(0.05 * q);
  // The values of the matrix's copy are the largest allocation of a thread.
  const std::size_t values = static_cast<std::size_t>(A.nonZeros()) * sizeof(direct::complex);
  {
    const failing_allocations failing(values / 2);
    EXPECT_THROW(direct::resolvent_spectrum(A, pulsed, omegas, 2), std::bad_alloc);
  }
  // Nothing stays behind: the same solve with room succeeds.
  const std::vector<direct::complex> F = direct::resolvent_spectrum(A, pulsed, omegas, 2);
  ASSERT_EQ(F.size(), omegas.size());
  for (const direct::complex& f : F) EXPECT_TRUE(std::isfinite(f.real()) && std::isfinite(f.imag()));
}

}  // namespace
