// The fast kernel and integrator against the reference right-hand side and
// rk4_step, value for value.
#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

#include "evolution/fast_kernel.hpp"
#include "evolution/fast_propagator.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/propagator.hpp"
#include "evolution/rk4.hpp"
#include "hierarchy_fixture.hpp"

namespace {

using evolution::hierarchy_state;
using evolution_test::build;
using evolution_test::random_state;
using evolution_test::same_values;

struct shape {
  std::int32_t Jmax, nmax;
};
// The program's hierarchy, no Matsubara terms, a shallow one, and one with
// fewer elements than most machines have threads.
const shape shapes[] = {{3, 15}, {0, 6}, {3, 2}, {1, 2}, {2, 1}};

// The generic set is in every list, and avx2 joins only where the processor has it, so on a
// machine without it the tests pass without having run the avx2 kernel.
std::vector<evolution::fast::instruction_set> instruction_sets() {
  std::vector<evolution::fast::instruction_set> s{evolution::fast::instruction_set::generic};
  if (evolution::fast::cpu_has_avx2()) s.push_back(evolution::fast::instruction_set::avx2);
  return s;
}

// Tiny components too, so that flushing subnormal results to zero matters.
hierarchy_state test_state(std::int32_t n_regular, unsigned seed) {
  // The tests call this twice with one seed instead of copying a state, so the same arguments must
  // give the same values each time.
  hierarchy_state s = random_state(n_regular, seed);
  // Starting at e = 0 gives even the smallest hierarchy one such entry. Both parts are still
  // normal doubles, but -3e-305 times a factor below about 7e-4 falls under the smallest normal
  // number, 2.2e-308.
  for (std::int32_t e = 0; e <= n_regular; e += 7) s(3, e) = {1e-300, -3e-305};
  return s;
}

class FastEngine : public ::testing::Test {
 protected:
  // The reference runs in this mode too. If only one side flushed, tiny results would be zero
  // there and subnormal on the other side, and the value-for-value comparisons would fail.
  void SetUp() override { evolution::set_flush_to_zero_mode(); }
};

TEST_F(FastEngine, KernelDerivativeEqualsReference) {
  for (const shape& sh : shapes) {
    const auto h = build(sh.Jmax, sh.nmax);
    const std::int32_t n = h->table.n_regular;
    const hierarchy_state state = test_state(n, 17);
    hierarchy_state reference(n);
    evolution::LIOUVILLE(h->system(), state, reference);

    const evolution::fast::kernel_tables tables = evolution::fast::make_kernel_tables(h->system());
    // Buffers of the output layer's allocation are aligned as the kernel needs.
    textout::array<double> x(state.slot_count() * 8), out(state.slot_count() * 8);
    // The kernel works on its own split layout, so the input is converted once for all sets, and
    // each output is converted back before it is compared.
    evolution::fast::to_split(state, x.data());
    for (const auto set : instruction_sets()) {
      const evolution::fast::kernel k = evolution::fast::make_kernel(tables, set);
      // The buffer is shared by all sets. Clearing it keeps an element that one kernel fails to
      // write from passing on the previous kernel's result.
      out.fill(0.0);
      // The element range is half open, so n + 1 takes in elements 0 to n.
      k.derivative(tables, 0, n + 1, x.data(), out.data());
      hierarchy_state fast(n);
      evolution::fast::from_split(out.data(), fast);
      EXPECT_TRUE(same_values(reference, fast)) << k.name << " Jmax " << sh.Jmax << " nmax "
                                                << sh.nmax;
    }
  }
}

TEST_F(FastEngine, PassesEqualReferenceStepsForEveryTeamSize) {
  const int all = omp_get_max_threads();
  for (const shape& sh : shapes) {
    const auto h = build(sh.Jmax, sh.nmax);
    const std::int32_t n = h->table.n_regular;
    // The largest hierarchy gets fewer steps to keep the run short, as the whole run is repeated
    // for each instruction set and team size.
    const std::int32_t steps = sh.nmax == 15 ? 3 : 25;

    hierarchy_state reference = test_state(n, 23);
    // A start other than zero tells adding to the count from overwriting it: with 25 steps, 7 + 25
    // + 2 = 34.
    std::int32_t reference_count = 7;
    evolution::plain_propagator plain(h->system());
    plain.advance(reference, steps, reference_count);
    plain.advance(reference, 2, reference_count);

    for (const auto set : instruction_sets()) {
      // The last entry may repeat an earlier one on a small machine, which costs only time.
      for (const int threads : {1, 2, 3, all}) {
        // Each run advances its state in place, so every combination needs a fresh one from the
        // reference's seed.
        hierarchy_state state = test_state(n, 23);
        std::int32_t count = 7;
        evolution::fast_propagator fast(h->system(), threads, set);
        fast.advance(state, steps, count);
        fast.advance(state, 2, count);  // a second pass continues the first
        EXPECT_EQ(count, reference_count);
        EXPECT_TRUE(same_values(reference, state))
            << fast.kernel_name() << ", " << threads << " threads, Jmax " << sh.Jmax << " nmax " << sh.nmax;
      }
    }
  }
}

TEST_F(FastEngine, ZeroStepsLeaveTheStateAlone) {
  const auto h = build(2, 3);
  hierarchy_state state = test_state(h->table.n_regular, 3);
  const hierarchy_state before = test_state(h->table.n_regular, 3);
  std::int32_t count = 0;
  evolution::fast_propagator fast(h->system());
  fast.advance(state, 0, count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(same_values(before, state));
}

// The plan of a block lists exactly the links of its elements into other
// blocks, and marks exactly the elements that other blocks read.
TEST(FastPrefetchPlan, ListsTheSlotsThatCrossBlocks) {
  for (const shape& sh : shapes) {
    const auto h = build(sh.Jmax, sh.nmax);
    const evolution::fast::kernel_tables t = evolution::fast::make_kernel_tables(h->system());
    const std::int32_t elements = t.n_regular + 1;
    for (const int team : {1, 3}) {
      // Which elements some element of another block links to.
      std::vector<int> owner(static_cast<std::size_t>(elements));
      for (int b = 0; b < team; ++b) {
        std::int32_t lo, hi;
        evolution::block_of(elements, team, b, lo, hi);
        for (std::int32_t e = lo; e < hi; ++e) owner[static_cast<std::size_t>(e)] = b;
      }
      // Built from the links alone, independently of the plans, and over the whole hierarchy,
      // because a block's own links cannot show who reads its elements.
      std::vector<char> read_by_other(static_cast<std::size_t>(elements), 0);
      for (std::int32_t e = 0; e < elements; ++e) {
        for (std::int32_t l = 0; l < t.links_per_element; ++l) {
          // A link is an offset in doubles, eight to an element, with element 0 at offset 8:
          // offset 24 gives 24 / 8 - 1 = 2. Offsets below 8 give -1, which is no element and is
          // skipped.
          const std::int32_t slot = t.links[static_cast<std::size_t>(e * t.links_per_element + l)] / 8 - 1;
          if (slot >= 0 && owner[static_cast<std::size_t>(slot)] != owner[static_cast<std::size_t>(e)])
            read_by_other[static_cast<std::size_t>(slot)] = 1;
        }
      }

      for (int b = 0; b < team; ++b) {
        std::int32_t lo, hi;
        evolution::block_of(elements, team, b, lo, hi);
        const evolution::fast::prefetch_plan p = evolution::fast::make_prefetch_plan(t, lo, hi);
        // Element e's reads run from first[e - lo] up to first[e - lo + 1], so the last element
        // needs one entry more. A block from 10 to 14 has 5 entries, and element 13 uses entries 3
        // and 4. The check is fatal because the loop below indexes by it.
        ASSERT_EQ(p.first.size(), static_cast<std::size_t>(hi - lo + 1));
        for (std::int32_t e = lo; e < hi; ++e) {
          std::vector<std::int32_t> expected;
          for (std::int32_t l = 0; l < t.links_per_element; ++l) {
            const std::int32_t offset = t.links[static_cast<std::size_t>(e * t.links_per_element + l)];
            const std::int32_t slot = offset / 8 - 1;
            // The raw offset is kept, in link order and with repeats, so the plan must match in
            // order and number as well as in content.
            if (slot >= 0 && (slot < lo || slot >= hi)) expected.push_back(offset);
          }
          const std::vector<std::int32_t> listed(p.reads.begin() + p.first[e - lo],
                                                 p.reads.begin() + p.first[e - lo + 1]);
          EXPECT_EQ(listed, expected) << "element " << e << ", block " << b << " of " << team;
          EXPECT_EQ(p.shared[static_cast<std::size_t>(e - lo)] != 0,
                    read_by_other[static_cast<std::size_t>(e)] != 0)
              << "element " << e << ", block " << b << " of " << team;
        }
        // A single block holds every element, so no link can leave it. This also catches stray
        // entries that no element's range covers.
        if (team == 1) {
          EXPECT_TRUE(p.reads.empty());
        }
      }
    }
  }
}

}  // namespace
