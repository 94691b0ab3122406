// The hierarchy's size before it is built: the counts the build numbers,
// and the limit of 32-bit element numbers.
#include <gtest/gtest.h>

#include "hierarchy/hierarchy.hpp"
#include "hierarchy/hierarchy_size.hpp"

namespace {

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
}

}  // namespace
