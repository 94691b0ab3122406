#include "direct/solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace direct {

namespace {

constexpr std::uint64_t index_limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());

std::uint64_t matrix_bytes(std::uint64_t entries, std::uint64_t n) { return sparse_matrix_bytes(entries, n); }

// Entries of the generator at most: per element its own 4 x 4 block and one
// per link (n - 1 and n + 1, j_k - 1 and j_k + 1 for each k).
std::uint64_t generator_entries(std::int32_t Jmax, std::int32_t n_regular) {
  const std::uint64_t elements = static_cast<std::uint64_t>(n_regular) + 1;
  return elements * 16 * (3 + 2 * static_cast<std::uint64_t>(Jmax));
}

// The assembly: the reserved triplets, the matrix and the transposed copy
// setFromTriplets sorts them through.
std::uint64_t assembly_bytes(std::int32_t Jmax, std::int32_t n_regular) {
  const std::uint64_t n = static_cast<std::uint64_t>(unknowns(n_regular));
  const std::uint64_t triplets = n * (4 + 4 * 2 * (static_cast<std::uint64_t>(Jmax) + 1) + 1);
  return triplets * sizeof(Eigen::Triplet<complex, int>) + 2 * matrix_bytes(generator_entries(Jmax, n_regular), n);
}

}  // namespace

bool sparse_indices_fit(std::int32_t Jmax, std::int32_t n_regular) {
  if (Jmax < 0 || n_regular < 0) return false;
  const std::uint64_t n = static_cast<std::uint64_t>(unknowns(n_regular));
  const std::uint64_t entries = generator_entries(Jmax, n_regular);
  return n <= index_limit && entries <= index_limit && ordinary_ilut_fits(entries, n);
}

evolution::hierarchy_state steady_state(const evolution::hierarchy_system& system) {
  if (!sparse_indices_fit(system.table.Jmax, system.table.n_regular))
    throw std::length_error("equilibrium: the hierarchy of " + std::to_string(system.table.n_regular + 1) +
                            " elements is too large for the sparse solves' 32-bit indices");
  return steady_state(assemble_generator(system));
}

evolution::hierarchy_state steady_state(const sparse_matrix& A) {
  check_sparse_indices(A, "equilibrium");
  // A with the rho11 row of element 0 replaced by rho11 + rho22 = 1.
  const Eigen::Index trace_row = unknown(0, 1);
  sparse_matrix B = A;
  B.prune([trace_row](const Eigen::Index& row, const Eigen::Index&, const complex&) {
    return row != trace_row;
  });
  B.insert(trace_row, unknown(0, 1)) = 1.0;
  B.insert(trace_row, unknown(0, 4)) = 1.0;
  B.makeCompressed();
  // A row without entries is a conserved quantity besides the trace (as when
  // the bath is uncoupled): then the equilibrium is not unique, although an
  // iterative solve of the consistent system would converge to one of them.
  Eigen::VectorXd row_sums = Eigen::VectorXd::Zero(B.rows());
  for (Eigen::Index c = 0; c < B.outerSize(); ++c)
    for (sparse_matrix::InnerIterator it(B, c); it; ++it) row_sums[it.row()] += std::abs(it.value());
  for (Eigen::Index r = 0; r < B.rows(); ++r)
    if (row_sums[r] == 0.0)
      throw no_unique_equilibrium("equilibrium: component " + std::to_string(r % 4 + 1) + " of element " +
                               std::to_string(r / 4) +
                               " does not change in time: the hierarchy has no unique equilibrium");
  vector rhs = vector::Zero(B.rows());
  rhs[trace_row] = 1.0;
  std::unique_ptr<ilut> none;
  return to_state(solve_system(B, rhs, none,
                        "equilibrium: the hierarchy's generator has no unique null vector "
                        "(the linear solve failed)"));
}

std::vector<complex> resolvent_spectrum(const evolution::hierarchy_system& system,
                                        const evolution::hierarchy_state& pulsed_state,
                                        const std::vector<double>& omegas, int threads) {
  if (!sparse_indices_fit(system.table.Jmax, system.table.n_regular))
    throw std::length_error("resolvent spectrum: the hierarchy of " + std::to_string(system.table.n_regular + 1) +
                            " elements is too large for the sparse solves' 32-bit indices");
  return resolvent_spectrum(assemble_generator(system), pulsed_state, omegas, threads);
}

std::vector<complex> resolvent_spectrum(const sparse_matrix& A,
                                        const evolution::hierarchy_state& pulsed_state,
                                        const std::vector<double>& omegas, int threads) {
  if (unknowns(pulsed_state.n_regular()) != A.rows())
    throw std::invalid_argument("resolvent spectrum: the state does not fit the hierarchy");
  for (const double omega : omegas)
    if (!(std::isfinite(omega) && omega != 0.0))
      throw std::invalid_argument(
          "resolvent spectrum: every frequency must be finite and non-zero, got " +
          std::to_string(omega));
  return shifted_solves(A, to_vector(pulsed_state), {{unknown(0, 2), complex(1.0, 0.0)}}, omegas, 0.0, threads,
                        "resolvent spectrum");
}

std::uint64_t steady_state_bytes(std::int32_t Jmax, std::int32_t n_regular) {
  const std::uint64_t n = static_cast<std::uint64_t>(unknowns(n_regular));
  const std::uint64_t entries = generator_entries(Jmax, n_regular);
  // A, and B = A with the trace row, while B is factored and solved.
  const std::uint64_t solving =
      2 * matrix_bytes(entries, n) + ordinary_ilut_bytes(entries, n) + iteration_bytes(n);
  return std::max(assembly_bytes(Jmax, n_regular), solving);
}

std::uint64_t resolvent_bytes(std::int32_t Jmax, std::int32_t n_regular, std::size_t omega_count,
                              int threads) {
  const std::uint64_t n = static_cast<std::uint64_t>(unknowns(n_regular));
  const std::uint64_t entries = generator_entries(Jmax, n_regular);
  const std::uint64_t groups = (omega_count + resolvent_group - 1) / resolvent_group;
  const std::uint64_t team = std::max<std::uint64_t>(
      1, threads > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), groups) : groups);
  // A and -A; per thread the shifted copy, one incomplete LU (a held one is
  // let go before a new one is made) and the iteration's vectors.
  const std::uint64_t per_thread =
      matrix_bytes(entries, n) + ordinary_ilut_bytes(entries, n) + iteration_bytes(n);
  const std::uint64_t solving = 2 * matrix_bytes(entries, n) + 2 * n * sizeof(complex) + team * per_thread;
  return std::max(assembly_bytes(Jmax, n_regular), solving);
}

std::uint64_t generator_bytes(std::int32_t Jmax, std::int32_t n_regular) { return assembly_bytes(Jmax, n_regular); }

double equilibrium_distance(const evolution::hierarchy_state& state,
                            const evolution::hierarchy_state& direct_state) {
  double largest = 0.0;
  for (int k = 1; k <= 4; ++k)
    largest = std::max(largest, std::abs(state(k, 0) - direct_state(k, 0)));
  return largest;
}

}  // namespace direct
