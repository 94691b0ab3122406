// The hierarchy's size before it is built: the one overflow-safe count
// (binomial_within) that every caller goes through, the counts the build
// numbers, and the limit of 32-bit element numbers.  The expected counts
// come from an independent computation: Pascal's rule, or the closed forms
// of C(n, k) for k <= 3, both in 128-bit integers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#include "hierarchy/general_hierarchy.hpp"
#include "hierarchy/hierarchy.hpp"
#include "hierarchy/hierarchy_size.hpp"

namespace {

__extension__ typedef unsigned __int128 wide;

constexpr std::int64_t int32_limit = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int64_limit = std::numeric_limits<std::int64_t>::max();

// C(n, k) for n <= 130 by Pascal's rule (C(130, 65) < 2^127: no overflow).
constexpr int pascal_rows = 131;
const std::vector<std::vector<wide>>& pascal() {
  static const std::vector<std::vector<wide>> rows = [] {
    std::vector<std::vector<wide>> c(pascal_rows);
    for (int n = 0; n < pascal_rows; ++n) {
      c[n].assign(static_cast<std::size_t>(n) + 1, 1);
      for (int k = 1; k < n; ++k) c[n][k] = c[n - 1][k - 1] + c[n - 1][k];
    }
    return c;
  }();
  return rows;
}

// C(n, k) for k or n - k at most 3, any n of 62 bits, by its closed form.
wide closed_form(std::int64_t n, std::int64_t k) {
  if (n - k < k) k = n - k;
  const wide w = static_cast<wide>(n);
  switch (k) {
    case 0: return 1;
    case 1: return w;
    case 2: return w * (w - 1) / 2;
    default: return w * (w - 1) / 2 * (w - 2) / 3;  // w (w - 1) / 2 (w - 2) is a multiple of 3
  }
}

std::int64_t expected_within(wide c, std::int64_t limit) {
  return c <= static_cast<wide>(limit) ? static_cast<std::int64_t>(c) : -1;
}

// Every C(n, k) of Pascal's triangle up to n = 130, at the limits the
// hierarchies use (2^31 - 1 and 2^31) and at the largest limit of all.
TEST(BinomialWithin, AgreesWithPascalsTriangle) {
  for (const std::int64_t limit : {int32_limit, int32_limit + 1, int64_limit})
    for (int n = 0; n < pascal_rows; ++n)
      for (int k = 0; k <= n; ++k)
        ASSERT_EQ(hierarchy::binomial_within(n, k, limit), expected_within(pascal()[n][k], limit))
            << "C(" << n << ", " << k << ") within " << limit;
}

// Large n with small k (and, by symmetry, k close to n), around the limits.
TEST(BinomialWithin, AgreesWithClosedFormsForLargeNumbers) {
  struct large {
    std::int64_t n, k;
  } const cases[] = {{65536, 2},       {65537, 2},      {65536, 65534},  {65537, 65535},  {2345, 3},
                     {2346, 3},        {2346, 2343},    {int32_limit, 1}, {int32_limit + 1, 1},
                     {int32_limit + 1, int32_limit}, {std::int64_t{1} << 40, 2}, {std::int64_t{1} << 62, 1},
                     {std::int64_t{1} << 62, (std::int64_t{1} << 62) - 1}, {int64_limit, 0},
                     {int64_limit, int64_limit}, {int64_limit, 1}, {3037000500, 2}, {3037000499, 2}};
  for (const large& c : cases)
    for (const std::int64_t limit : {int32_limit, int32_limit + 1, int64_limit})
      EXPECT_EQ(hierarchy::binomial_within(c.n, c.k, limit), expected_within(closed_form(c.n, c.k), limit))
          << "C(" << c.n << ", " << c.k << ") within " << limit;
}

TEST(BinomialWithin, ArgumentsOutOfRangeAreRefused) {
  struct refused {
    std::int64_t n, k, limit;
  } const cases[] = {{-1, 0, int32_limit}, {5, -1, int32_limit}, {5, 6, int32_limit}, {5, 2, 0}, {5, 2, -3}};
  for (const refused& c : cases) EXPECT_EQ(hierarchy::binomial_within(c.n, c.k, c.limit), -1) << c.n << " " << c.k;
}

// The largest arguments take a handful of steps, not billions.
TEST(BinomialWithin, LargeArgumentsAreQuick) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hierarchy::binomial_within(int64_limit, int64_limit / 2, int64_limit), -1);
  EXPECT_EQ(hierarchy::size_of(std::numeric_limits<std::int32_t>::max(), 1).fits, false);
  EXPECT_EQ(hierarchy::size_of(std::numeric_limits<std::int32_t>::max() - 1, 2).fits, false);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("seconds", std::to_string(seconds));  // measured, not asserted
}

// C(n, k) independently: Pascal's rule where it reaches, else the closed form.
wide independent(std::int64_t n, std::int64_t k) {
  if (n < pascal_rows) return pascal()[static_cast<std::size_t>(n)][static_cast<std::size_t>(k)];
  return closed_form(n, k);
}

// The sizes at the limits size_of accepts: highest element numbers just at
// and just past 2^31 - 1 for one, two and three components and for the
// deepest hierarchies of depth 1 and 2, the hierarchies of 19 and 20
// components (Jmax = 18, 19) at nmax = 3 that the old count got wrong, and
// the program's.
TEST(HierarchySize, AtTheLimitsAgreesWithAnIndependentCount) {
  struct at_limit {
    std::int32_t Jmax, nmax;
    bool fits;
  } const cases[] = {{0, std::numeric_limits<std::int32_t>::max(), true},
                     {1, 65534, true},
                     {1, 65535, false},
                     {2, 2342, true},
                     {2, 2343, false},
                     {65533, 2, true},
                     {65534, 2, false},
                     {std::numeric_limits<std::int32_t>::max() - 1, 1, true},
                     {std::numeric_limits<std::int32_t>::max(), 1, false},
                     {18, 3, true},
                     {19, 3, true},
                     {3, 15, true},
                     {6, 30, true},
                     {12, 22, true},
                     {12, 23, false},
                     {6, 68, true},
                     {6, 69, false},
                     {40, 60, false}};
  for (const at_limit& c : cases) {
    const hierarchy::hierarchy_size s = hierarchy::size_of(c.Jmax, c.nmax);
    const std::int64_t J = c.Jmax, n = c.nmax;
    const wide all = independent(n + J + 1, J + 1);
    ASSERT_EQ(all - 1 <= static_cast<wide>(int32_limit), c.fits) << "the case itself: " << J << " " << n;
    EXPECT_EQ(s.fits, c.fits) << J << " " << n;
    EXPECT_EQ(hierarchy::count_hierarchy(c.Jmax, c.nmax), c.fits ? static_cast<std::int64_t>(all - 1) : -1)
        << J << " " << n;
    if (!c.fits) continue;
    EXPECT_EQ(s.total, static_cast<std::int64_t>(all - 1)) << J << " " << n;
    EXPECT_EQ(s.regular, static_cast<std::int64_t>(independent(n + J, J + 1))) << J << " " << n;
  }
}

TEST(HierarchySize, AgreesWithTheCountTheBuildUses) {
  for (std::int32_t Jmax = 0; Jmax <= 5; ++Jmax)
    for (std::int32_t nmax = 1; nmax <= 12; ++nmax) {
      const hierarchy::hierarchy_size s = hierarchy::size_of(Jmax, nmax);
      ASSERT_TRUE(s.fits) << Jmax << " " << nmax;
      EXPECT_EQ(s.total, hierarchy::count_hierarchy(Jmax, nmax)) << Jmax << " " << nmax;
      // The regular elements are the hierarchy one level shallower, plus its terminators.
      EXPECT_EQ(s.regular, nmax == 1 ? 1 : hierarchy::count_hierarchy(Jmax, nmax - 1) + 1) << Jmax << " " << nmax;
    }
}

TEST(HierarchySize, ProgramsHierarchyAndLargeOnes) {
  EXPECT_EQ(hierarchy::size_of(3, 15).regular, 3060);
  EXPECT_EQ(hierarchy::size_of(3, 15).total, 3875);
  EXPECT_EQ(hierarchy::size_of(3, 20).regular, 8855);
  EXPECT_EQ(hierarchy::size_of(6, 30).regular, 8347680);
}

TEST(HierarchySize, NumbersBeyond32BitsDoNotFit) {
  EXPECT_FALSE(hierarchy::size_of(40, 60).fits);
  EXPECT_FALSE(hierarchy::size_of(3, 2000000000).fits);
  EXPECT_FALSE(hierarchy::size_of(-1, 4).fits);
  EXPECT_FALSE(hierarchy::size_of(3, 0).fits);
  EXPECT_EQ(hierarchy::count_hierarchy(-1, 4), -1);
  EXPECT_EQ(hierarchy::count_hierarchy(3, -1), -1);
}

// The general baths' count goes through the same function: C(nmax - 1 +
// terms, terms), -1 past 2^31 - 1.
TEST(GeneralHierarchySize, AgreesWithAnIndependentCount) {
  struct general {
    std::int32_t terms, nmax;
  } const cases[] = {{4, 15}, {1, 1}, {0, 7}, {20, 3}, {2, 65535}, {2, 65536}, {1, std::numeric_limits<std::int32_t>::max()},
                     {3, 2343}, {3, 2344}, {60, 40}, {100000, 2}};
  for (const general& c : cases) {
    const std::int64_t n = static_cast<std::int64_t>(c.nmax) - 1 + c.terms;
    const wide count = independent(n, c.terms);
    EXPECT_EQ(hierarchy::general_hierarchy_size(c.terms, c.nmax), expected_within(count, int32_limit))
        << c.terms << " " << c.nmax;
  }
  EXPECT_EQ(hierarchy::general_hierarchy_size(4, 0), 0);
}

// The build refuses a count that is not the hierarchy's (as the old count of
// Jmax = 18, nmax = 3 was: 22 instead of 1539) before it allocates the
// tables that the enumeration would overrun.
TEST(BuildHierarchy, RefusesACountThatIsNotTheHierarchys) {
  model::model_parameters p;
  p.Jmax = 18;
  p.nmax = 3;
  EXPECT_THROW(hierarchy::build_hierarchy(p, 22), std::invalid_argument);
  EXPECT_THROW(hierarchy::build_hierarchy(p, -1), std::invalid_argument);
}

}  // namespace
