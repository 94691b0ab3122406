/*
 * Turns the hierarchy's coupled equations into one sparse matrix, and converts states to and from
 * the flat vectors that matrix acts on. Both assemblers walk the elements in order, collect row,
 * column and value triplets in a list, and let Eigen sum those that share a position. One reads
 * operators and link tables directly, the other takes ready blocks from the equations object. The
 * vector conversions use the same numbering as the assemblers, so the two must change together.
 */
#include "direct/generator.hpp"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace direct {

namespace {

using triplet = Eigen::Triplet<complex, int>;

// Adds -factor * S(i, c) at row (e, i), column (f, c) for the non-zero entries
// of the superoperator S.
void add_block(std::vector<triplet>& entries, std::int32_t e, std::int32_t f,
               const model::superoperator& S, double factor) {
  for (int i = 1; i <= 4; ++i)
    for (int c = 1; c <= 4; ++c) {
      const complex s = S(i, c);
      // Only exact zeros are dropped, so small coefficients still enter the pattern.
      if (s == complex(0.0, 0.0)) continue;
      entries.emplace_back(static_cast<int>(unknown(e, i)), static_cast<int>(unknown(f, c)),
                           -factor * s);
    }
}

// The matrix numbers its entries with 32-bit integers: refuse more.
void check_entries(std::size_t count) {
  // Counts triplets before duplicates are summed, so the limit applies to the raw list, which is
  // at least as long as the stored matrix.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw std::length_error("hierarchy too large for the sparse generator's 32-bit indices (" +
                            std::to_string(count) + " entries)");
}

}  // namespace

sparse_matrix assemble_generator(const evolution::hierarchy_system& system) {
  const hierarchy::hierarchy_table& table = system.table;
  const model::liouville_operators& ops = system.ops;
  const std::int32_t n_regular = table.n_regular;
  const Eigen::Index size = unknowns(n_regular);
  // Must precede the loops: add_block narrows row and column numbers to int, which holds only
  // while size fits.
  if (size > static_cast<Eigen::Index>(std::numeric_limits<int>::max()))
    throw std::length_error("hierarchy too large for the sparse generator");

  std::vector<triplet> entries;
  // Per unknown: 4 for its own block, 4 for each of up to 2 (Jmax + 1) links, 1 for the damping.
  // Jmax = 1 gives 4 + 16 + 1 = 21.
  entries.reserve(static_cast<std::size_t>(size) * (4 + 4 * 2 * (table.Jmax + 1) + 1));
  for (std::int32_t e = 0; e <= n_regular; ++e) {
    // -L_plus_SIGMA rho_e - decay_rate(e) rho_e
    add_block(entries, e, e, ops.L_plus_SIGMA, 1.0);
    // Added even when the rate is zero, which keeps every diagonal position in the pattern;
    // shifted_solves later adds its shift there.
    for (int i = 1; i <= 4; ++i)
      entries.emplace_back(static_cast<int>(unknown(e, i)), static_cast<int>(unknown(e, i)),
                           complex(-table.decay_rate(e), 0.0));
    // -n Theta0 rho_(n-1)
    const std::int32_t down0 = table.minus_link(0, e);
    // A negative link means no neighbour to couple to, so the block is skipped.
    if (down0 >= 0) add_block(entries, e, down0, ops.Theta0, table.index_table(0, e));
    // -PHI [rho_(n+1) + sum_k (rho_(jk+1) + weight(k, e) rho_(jk-1))]
    const std::int32_t up0 = table.plus_link(0, e);
    if (up0 >= 0) add_block(entries, e, up0, ops.PHI, 1.0);
    for (int k = 1; k <= table.Jmax; ++k) {
      const std::int32_t down = table.minus_link(k, e);
      const std::int32_t up = table.plus_link(k, e);
      if (down >= 0) add_block(entries, e, down, ops.PHI, table.matsubara_weight(k, e));
      if (up >= 0) add_block(entries, e, up, ops.PHI, 1.0);
    }
  }
  check_entries(entries.size());
  sparse_matrix A(size, size);
  A.setFromTriplets(entries.begin(), entries.end());  // duplicates are summed
  A.makeCompressed();
  return A;
}

sparse_matrix assemble_generator(const evolution::hierarchy_equations& equations) {
  const std::int32_t n_regular = equations.n_regular();
  const Eigen::Index size = unknowns(n_regular);
  if (size > static_cast<Eigen::Index>(std::numeric_limits<int>::max()))
    throw std::length_error("hierarchy too large for the sparse generator");
  std::vector<triplet> entries;
  std::vector<evolution::coupling_block> blocks;
  for (std::int32_t e = 0; e <= n_regular; ++e) {
    blocks.clear();
    equations.blocks(e, blocks);
    // Sized from element 0's block count; an estimate only, since the list grows if later elements
    // have more.
    if (e == 0) entries.reserve(static_cast<std::size_t>(size) * (4 * blocks.size() + 1));
    // These blocks carry their own sign, so the factor -1 cancels the minus in add_block and M
    // enters unchanged.
    for (const evolution::coupling_block& b : blocks) add_block(entries, e, b.slot, b.M, -1.0);
    for (int i = 1; i <= 4; ++i)
      entries.emplace_back(static_cast<int>(unknown(e, i)), static_cast<int>(unknown(e, i)), -equations.damping(e));
  }
  check_entries(entries.size());
  sparse_matrix A(size, size);
  A.setFromTriplets(entries.begin(), entries.end());  // duplicates are summed
  A.makeCompressed();
  return A;
}

vector to_vector(const evolution::hierarchy_state& state) {
  const std::int32_t n_regular = state.n_regular();
  vector x(unknowns(n_regular));
  for (std::int32_t e = 0; e <= n_regular; ++e)
    for (int k = 1; k <= 4; ++k) x[unknown(e, k)] = state(k, e);
  return x;
}

evolution::hierarchy_state to_state(const vector& x) {
  // An empty vector passes the remainder test, so it is refused separately; it would otherwise
  // give n_regular = -1.
  if (x.size() % 4 != 0 || x.size() == 0)
    throw std::invalid_argument("a hierarchy vector has four components per element");
  // The highest element index, not the count: 12 unknowns are 3 elements, so n_regular is 2.
  const auto n_regular = static_cast<std::int32_t>(x.size() / 4 - 1);
  evolution::hierarchy_state state(n_regular);
  for (std::int32_t e = 0; e <= n_regular; ++e)
    for (int k = 1; k <= 4; ++k) state(k, e) = x[unknown(e, k)];
  return state;
}

}  // namespace direct
