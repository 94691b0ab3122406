#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "evolution/hierarchy_equations.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using evolution::hierarchy_state;
using test_support::build;
using test_support::random_state;

// The element-wise view of the program's bath gives LIOUVILLE's derivative
// bit for bit, and its blocks with the damping rebuild that derivative up to
// rounding, on a small and on the program's hierarchy.
TEST(ProgramEquations, DerivativeIsLiouvilleAndBlocksRebuildIt) {
  for (const auto& [Jmax, nmax] : {std::pair{1, 4}, std::pair{3, 15}}) {
    const auto h = build(Jmax, nmax);
    const std::int32_t n = h->table.n_regular;
    const evolution::program_equations equations(h->system());
    ASSERT_EQ(equations.n_regular(), n);
    const hierarchy_state state = random_state(n, 11);
    hierarchy_state reference(n), elementwise(n);
    evolution::LIOUVILLE(h->system(), state, reference);
    evolution::evaluate_equations(equations, state, elementwise);
    ASSERT_TRUE(test_support::same_values(reference, elementwise)) << "Jmax " << Jmax << " nmax " << nmax;

    std::vector<evolution::coupling_block> blocks;
    for (std::int32_t e = 0; e <= n; ++e) {
      blocks.clear();
      equations.blocks(e, blocks);
      for (const auto& b : blocks) ASSERT_TRUE(b.slot >= 0 && b.slot <= n) << "element " << e;
      for (int i = 1; i <= 4; ++i) {
        model::complex sum = -equations.damping(e) * state(i, e);
        double scale = std::abs(sum);
        for (const auto& b : blocks)
          for (int c = 1; c <= 4; ++c) {
            sum += b.M(i, c) * state(c, b.slot);
            scale += std::abs(b.M(i, c) * state(c, b.slot));
          }
        ASSERT_LE(std::abs(sum - reference(i, e)), 1e-14 * scale + 1e-300)
            << "element " << e << " component " << i;
      }
    }
  }
}

}  // namespace
