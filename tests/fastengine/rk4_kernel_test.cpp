// The fast kernel and integrator against the reference right-hand side and
// rk4_step, value for value.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fastengine/rk4_kernel.hpp"
#include "evolution/fpmode.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "fastengine/tiling.hpp"
#include "tests/fastengine/engine_fixture.hpp"

namespace {

using evolution::hierarchy_state;
using test_support::build;
using test_support::same_values;

using fastengine_test::instruction_sets;
using fastengine_test::shape;
using fastengine_test::shapes;
using fastengine_test::test_state;

// The mode is set before each test body, ahead of the reference and the fast code alike, so that
// both compute under the same floating-point rules.
class FastKernel : public ::testing::Test {
 protected:
  void SetUp() override { evolution::set_flush_to_zero_mode(); }
};

// The derivative of every element on each hierarchy, with every
// instruction set of this processor.
class KernelDerivative : public ::testing::TestWithParam<shape> {
 protected:
  void SetUp() override { evolution::set_flush_to_zero_mode(); }
};

TEST_P(KernelDerivative, EqualsReference) {
  const shape sh = GetParam();
  const auto h = build(sh.Jmax, sh.nmax);
  const std::int32_t n = h->table.n_regular;
  const hierarchy_state state = test_state(n, 17);
  hierarchy_state reference(n);
  // Computed once, as the reference does not depend on the instruction set; each kernel below is
  // compared with this same result.
  evolution::LIOUVILLE(h->system(), state, reference);

  const fastengine::kernel_tables tables = fastengine::make_kernel_tables(h->system());
  // Buffers of the output layer's allocation are aligned as the kernel needs.
  textout::array<double> x(state.slot_count() * 8), out(state.slot_count() * 8);
  // The kernel works on split real and imaginary parts, so the state is converted on the way in
  // and the result on the way out, before the comparison.
  fastengine::to_split(state, x.data());
  for (const auto set : instruction_sets()) {
    const fastengine::kernel k = fastengine::make_kernel(tables, set);
    // Without this, elements that a kernel skipped would still hold the previous instruction set's
    // correct values and the test would pass.
    out.fill(0.0);
    // The end of the range is exclusive: n + 1 takes in element n.
    k.derivative(tables, 0, n + 1, x.data(), out.data());
    hierarchy_state fast(n);
    fastengine::from_split(out.data(), fast);
    EXPECT_TRUE(same_values(reference, fast)) << k.name << " Jmax " << sh.Jmax << " nmax "
                                              << sh.nmax;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, KernelDerivative, ::testing::ValuesIn(shapes),
                         [](const auto& info) { return fastengine_test::shape_name(info.param); });

TEST_F(FastKernel, ZeroStepsLeaveTheStateAlone) {
  const auto h = build(2, 3);
  hierarchy_state state = test_state(h->table.n_regular, 3);
  // A second state from the same size and seed stands for the untouched original, because advance
  // works in place.
  const hierarchy_state before = test_state(h->table.n_regular, 3);
  std::int32_t count = 0;
  fastengine::rk4_propagator fast(h->system());
  fast.advance(state, 0, count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(same_values(before, state));
}

// The tiles of a team partition the elements in order, their graph is
// sound, a tile's plan lists exactly the links of its elements out of its
// owner's block and marks exactly the elements that other blocks read, and
// the slots fetched early are those links, each under the tile it lies in.
// One test per hierarchy, team size and number of tiles per thread.
class FastTiling : public ::testing::TestWithParam<std::tuple<shape, int, int>> {};

TEST_P(FastTiling, TilesAndPlansFollowTheLinks) {
  const auto& [sh, team, per_thread] = GetParam();
  const auto h = build(sh.Jmax, sh.nmax);
  const fastengine::kernel_tables t = fastengine::make_kernel_tables(h->system());
  const std::int32_t elements = t.n_regular + 1;
  // The table is flat, with links_per_element entries for each element in turn. An entry is an
  // offset in doubles, not an element number.
  const auto link = [&](std::int32_t e, std::int32_t l) {
    return t.links[static_cast<std::size_t>(e) * t.links_per_element + static_cast<std::size_t>(l)];
  };
  const fastengine::tiling tiles = fastengine::make_tiling(t, team, per_thread);
  const std::string where = "Jmax " + std::to_string(sh.Jmax) + " nmax " +
                            std::to_string(sh.nmax) + ", team " + std::to_string(team) +
                            ", " + std::to_string(per_thread) + " tiles each";
  EXPECT_STREQ(teamsync::check_graph(tiles.graph), "") << where;
  // `block` will hold the owner of each element's tile and `tile_of` the tile's index. Several
  // tiles can share an owner, so two elements may lie in different tiles and still in one block.
  std::vector<int> block(static_cast<std::size_t>(elements), -1), tile_of = block;
  std::int32_t next = 0;
  for (int i = 0; i < tiles.graph.tiles(); ++i) {
    const fastengine::prefetch_plan& p = tiles.plans[static_cast<std::size_t>(i)];
    // Each tile must begin where the one before ended and hold at least one element. These are
    // assertions that stop the test, because the loops below index by the ranges and would go
    // astray on gaps or overlaps.
    ASSERT_EQ(p.lo, next) << where;
    ASSERT_LT(p.lo, p.hi) << where;
    next = p.hi;
    for (std::int32_t e = p.lo; e < p.hi; ++e) {
      block[static_cast<std::size_t>(e)] = tiles.graph.owner[static_cast<std::size_t>(i)];
      tile_of[static_cast<std::size_t>(e)] = i;
    }
  }
  // Together with the checks in the loop, this proves that each element lies in exactly one tile.
  ASSERT_EQ(next, elements) << where;

  // Built from the reader's side: the links of all elements are followed, and the element at the
  // far end is marked when its block differs from the reader's. A plan's shared flags are compared
  // with this below.
  std::vector<char> read_by_other(static_cast<std::size_t>(elements), 0);
  for (std::int32_t e = 0; e < elements; ++e)
    for (std::int32_t l = 0; l < t.links_per_element; ++l) {
      // Offset 24 gives 24 / 8 - 1 = 2, so element 2. Offsets below 8 lie in the slot ahead of
      // element 0 and give -1, which belongs to no element and is passed over.
      const std::int32_t slot = link(e, l) / 8 - 1;
      if (slot >= 0 && block[static_cast<std::size_t>(slot)] != block[static_cast<std::size_t>(e)])
        read_by_other[static_cast<std::size_t>(slot)] = 1;
    }
  for (int i = 0; i < tiles.graph.tiles(); ++i) {
    const fastengine::prefetch_plan& p = tiles.plans[static_cast<std::size_t>(i)];
    const int b = tiles.graph.owner[static_cast<std::size_t>(i)];
    std::vector<std::int32_t> all_expected;
    for (std::int32_t e = p.lo; e < p.hi; ++e) {
      // Links are kept in table order and repeats are not removed, so the plan has to list them in
      // just that way.
      std::vector<std::int32_t> expected;
      for (std::int32_t l = 0; l < t.links_per_element; ++l) {
        const std::int32_t slot = link(e, l) / 8 - 1;
        if (slot >= 0 && block[static_cast<std::size_t>(slot)] != b) expected.push_back(link(e, l));
      }
      // `first` counts from the tile's own start. In a tile with lo = 10, the reads of element 12
      // run from first[2] up to, but not including, first[3], so `first` needs one entry more than
      // the tile has elements.
      const std::vector<std::int32_t> listed(p.reads.begin() + p.first[e - p.lo],
                                             p.reads.begin() + p.first[e - p.lo + 1]);
      EXPECT_EQ(listed, expected) << "element " << e << ", " << where;
      EXPECT_EQ(p.shared[static_cast<std::size_t>(e - p.lo)] != 0,
                read_by_other[static_cast<std::size_t>(e)] != 0)
          << "element " << e << ", " << where;
      // The tile's links are gathered over all its elements for the comparison with the early
      // fetches below.
      all_expected.insert(all_expected.end(), expected.begin(), expected.end());
    }
    std::vector<std::int32_t> early;
    const auto& reads = tiles.graph.reads[static_cast<std::size_t>(i)];
    for (std::size_t r = 0; r < reads.size(); ++r)
      for (const std::int32_t offset : tiles.early[static_cast<std::size_t>(i)][r]) {
        // The lists in `early` run parallel to the graph's `reads`: list r may hold only offsets
        // that lie in tile reads[r].
        EXPECT_EQ(tile_of[static_cast<std::size_t>(offset / 8 - 1)], reads[r]) << where;
        early.push_back(offset);
      }
    // Duplicates are removed from the expected links but not from `early`. If two elements of a
    // tile read offset 24, it must be fetched early once, and a second fetch fails the comparison.
    std::sort(all_expected.begin(), all_expected.end());
    all_expected.erase(std::unique(all_expected.begin(), all_expected.end()), all_expected.end());
    std::sort(early.begin(), early.end());
    EXPECT_EQ(early, all_expected) << "tile " << i << ", " << where;
    // With a team of one, all elements are in the same block, so no link leaves it.
    if (team == 1) {
      EXPECT_TRUE(p.reads.empty());
    }
  }
}

// Three team sizes and two tile counts give six tilings for each hierarchy.
INSTANTIATE_TEST_SUITE_P(Shapes, FastTiling,
                         ::testing::Combine(::testing::ValuesIn(shapes), ::testing::Values(1, 3, 7),
                                            ::testing::Values(1, 3)),
                         [](const auto& info) {
                           // The name carries all three parameters, since test names within a
                           // suite must be unique.
                           return fastengine_test::shape_name(std::get<0>(info.param)) + "_team" +
                                  std::to_string(std::get<1>(info.param)) + "_tiles" +
                                  std::to_string(std::get<2>(info.param));
                         });

}  // namespace

namespace {

// The kernels' 32-bit slot offsets (8 doubles per slot) and link positions:
// the check on sizes alone, at its limits, and the refusal of the tables of
// a hierarchy that claims more elements than fit, before any table is made
// (the table below holds no storage at all).
TEST(KernelOffsets, FitUpToTheLimitsOf32Bits) {
  struct offsets {
    std::int64_t elements, links;
    bool fits;
  } const cases[] = {{268435455, 8, true},  {268435456, 8, false}, {268435455, 2, true},
                     {97612893, 22, true},  {97612894, 22, false}, {3060, 8, true},
                     {0, 0, true},          {1, 0, true},          {-1, 8, false},
                     {5, -2, false},        {std::int64_t{1} << 40, 8, false}};
  for (const offsets& c : cases)
    EXPECT_EQ(fastengine::kernel_offsets_fit(c.elements, c.links), c.fits) << c.elements << " " << c.links;
}

TEST(KernelOffsets, TablesOfAHierarchyTooLargeAreRefusedBeforeTheyAreMade) {
  model::model_parameters params;
  model::liouville_operators ops;
  hierarchy::hierarchy_table table;
  table.Jmax = 3;
  table.n_regular = 268435455;  // 268 435 456 elements: the last offset is 2^31
  EXPECT_THROW(fastengine::make_kernel_tables({params, ops, table}), std::length_error);
}

}  // namespace
