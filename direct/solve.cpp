#include "direct/solve.hpp"

#include <omp.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseLU>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "evolution/fpmode.hpp"

namespace direct {

namespace {

constexpr double relative_residual = 1e-13;
constexpr int max_iterations = 1000;
// A held preconditioner is replaced once a solve with it needs more than this.
constexpr Eigen::Index reuse_iterations = 12;

struct ilut_setting {
  double droptol;
  int fill;
};
constexpr ilut_setting ordinary_ilut{1e-4, 10};
constexpr ilut_setting fine_ilut{1e-6, 40};

using ilut = Eigen::IncompleteLUT<complex, int>;

bool all_finite(const vector& x) {
  for (Eigen::Index i = 0; i < x.size(); ++i)
    if (!std::isfinite(x[i].real()) || !std::isfinite(x[i].imag())) return false;
  return true;
}

std::unique_ptr<ilut> make_ilut(const sparse_matrix& M, ilut_setting setting) {
  auto P = std::make_unique<ilut>();
  P->setDroptol(setting.droptol);
  P->setFillfactor(setting.fill);
  P->compute(M);
  if (P->info() != Eigen::Success) return nullptr;
  return P;
}

// An incomplete LU made elsewhere (for this matrix or a nearby one), handed to
// the iterative solver, which would otherwise make its own from the matrix.
class held_preconditioner {
 public:
  void hold(const ilut* P) { held_ = P; }
  template <class M> held_preconditioner& analyzePattern(const M&) { return *this; }
  template <class M> held_preconditioner& factorize(const M&) { return *this; }
  template <class M> held_preconditioner& compute(const M&) { return *this; }
  template <class V> vector solve(const V& b) const { return held_->solve(b); }
  Eigen::ComputationInfo info() const { return Eigen::Success; }

 private:
  const ilut* held_ = nullptr;
};

// BiCGSTAB on M x = b preconditioned by P; true if it converged to a finite x.
bool iterate(const sparse_matrix& M, const ilut& P, const vector& b, vector& x,
             Eigen::Index& iterations) {
  Eigen::BiCGSTAB<sparse_matrix, held_preconditioner> solver;
  solver.preconditioner().hold(&P);
  solver.setTolerance(relative_residual);
  solver.setMaxIterations(max_iterations);
  solver.compute(M);
  x = solver.solve(b);
  iterations = solver.iterations();
  return solver.info() == Eigen::Success && all_finite(x);
}

// One pass of iterative refinement: the solver stops at a residual of
// relative_residual, which leaves errors of that size in components that are
// zero (the imaginary part of rho12 in equilibrium); solving for the
// remaining residual takes them down to rounding.  Kept only if it helps.
void refine(const sparse_matrix& M, const ilut& P, const vector& b, vector& x) {
  const vector r = b - M * x;
  const double before = r.norm();
  if (!(before > 0.0)) return;
  vector d;
  Eigen::Index iterations = 0;
  if (!iterate(M, P, r, d, iterations)) return;
  const vector refined = x + d;
  if ((b - M * refined).norm() < before) x = refined;
}

constexpr std::uint64_t index_limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());

// Entries an incomplete LU of M reserves for its factors: per row the
// fill factor times M's mean entries per row, plus one, and the diagonal.
std::uint64_t ilut_reserve(std::uint64_t entries, std::uint64_t n, int fill) {
  if (n == 0) return 0;
  return n * (entries * static_cast<std::uint64_t>(fill) / n + 2);
}

bool ilut_fits(const sparse_matrix& M, ilut_setting setting) {
  return ilut_reserve(static_cast<std::uint64_t>(M.nonZeros()), static_cast<std::uint64_t>(M.rows()),
                      setting.fill) <= index_limit;
}

// Refuses, before anything is factored, a matrix whose ordinary incomplete
// LU would number its entries beyond 32 bits.
void check_indices(const sparse_matrix& M, const char* what) {
  if (!ilut_fits(M, ordinary_ilut))
    throw std::length_error(std::string(what) + ": the hierarchy's matrix of " + std::to_string(M.rows()) +
                            " rows and " + std::to_string(M.nonZeros()) +
                            " entries is too large for the sparse solves' 32-bit indices");
}

// Solves M x = b: first with the held preconditioner (if any), then with an
// ordinary and a fine incomplete LU of M itself, last by sparse LU.  `held`
// is left holding the incomplete LU worth reusing for a nearby matrix, or
// nothing.  Throws solve_failed with `what` if all fail.
vector solve(const sparse_matrix& M, const vector& b, std::unique_ptr<ilut>& held,
             const std::string& what) {
  vector x;
  Eigen::Index iterations = 0;
  if (held) {
    if (iterate(M, *held, b, x, iterations)) {
      refine(M, *held, b, x);
      if (iterations > reuse_iterations) held.reset();
      return x;
    }
    held.reset();
  }
  for (const ilut_setting setting : {ordinary_ilut, fine_ilut}) {
    if (!ilut_fits(M, setting)) continue;
    std::unique_ptr<ilut> P = make_ilut(M, setting);
    if (P && iterate(M, *P, b, x, iterations)) {
      refine(M, *P, b, x);
      if (iterations <= reuse_iterations) held = std::move(P);
      return x;
    }
  }
  Eigen::SparseLU<sparse_matrix, Eigen::COLAMDOrdering<int>> lu;
  lu.compute(M);
  if (lu.info() == Eigen::Success) {
    x = lu.solve(b);
    if (lu.info() == Eigen::Success && all_finite(x)) return x;
  }
  throw solve_failed(what);
}

// Bytes of a matrix of `entries` stored entries and n columns.
std::uint64_t matrix_bytes(std::uint64_t entries, std::uint64_t n) {
  return entries * (sizeof(complex) + sizeof(int)) + (n + 1) * sizeof(int);
}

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

// An incomplete LU of fill factor `fill` of a matrix with `entries` entries:
// its factors (at most fill entries per entry of the matrix and the
// diagonal twice), the permuted copy it factors, the symmetric pattern its
// ordering reads, and its work vectors.
std::uint64_t ilut_bytes(std::uint64_t entries, std::uint64_t n, int fill) {
  const std::uint64_t factors = matrix_bytes(static_cast<std::uint64_t>(fill) * entries + 2 * n, n);
  return factors + matrix_bytes(entries, n) + 2 * entries * sizeof(int) + n * 64;
}

// The vectors of BiCGSTAB and of the refinement pass.
std::uint64_t iteration_bytes(std::uint64_t n) { return 14 * n * sizeof(complex); }

}  // namespace

bool sparse_indices_fit(std::int32_t Jmax, std::int32_t n_regular) {
  if (Jmax < 0 || n_regular < 0) return false;
  const std::uint64_t n = static_cast<std::uint64_t>(unknowns(n_regular));
  const std::uint64_t entries = generator_entries(Jmax, n_regular);
  return n <= index_limit && entries <= index_limit && ilut_reserve(entries, n, ordinary_ilut.fill) <= index_limit;
}

evolution::hierarchy_state steady_state(const evolution::hierarchy_system& system) {
  if (!sparse_indices_fit(system.table.Jmax, system.table.n_regular))
    throw std::length_error("equilibrium: the hierarchy of " + std::to_string(system.table.n_regular + 1) +
                            " elements is too large for the sparse solves' 32-bit indices");
  return steady_state(assemble_generator(system));
}

evolution::hierarchy_state steady_state(const sparse_matrix& A) {
  check_indices(A, "equilibrium");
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
  return to_state(solve(B, rhs, none,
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
  check_indices(A, "resolvent spectrum");
  const vector rhs = to_vector(pulsed_state);
  const sparse_matrix minus_A = -A;  // every diagonal entry is stored
  std::vector<complex> values(omegas.size());
  const auto groups = static_cast<std::int64_t>((omegas.size() + resolvent_group - 1) / resolvent_group);
  const int team = static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(threads > 0 ? threads : omp_get_max_threads(), groups)));
  // Nothing may leave an OpenMP region by an exception (that ends the
  // process): what a thread throws, a failed allocation of its copy of the
  // matrix among it, is kept, the remaining groups are skipped, and the
  // first one is thrown again after the region.
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  const auto keep = [&](std::exception_ptr e) {
#pragma omp critical(resolvent_error)
    if (!failure) failure = e;
    failed.store(true, std::memory_order_relaxed);
  };

#pragma omp parallel num_threads(team)
  {
    evolution::set_flush_to_zero_mode();  // every thread as the program's own
    std::unique_ptr<sparse_matrix> M;
    try {
      M = std::make_unique<sparse_matrix>(minus_A);
    } catch (...) {
      keep(std::current_exception());
    }
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t g = 0; g < groups; ++g) {
      if (!M || failed.load(std::memory_order_relaxed)) continue;
      try {
        std::unique_ptr<ilut> held;  // each group starts afresh
        const std::size_t first = static_cast<std::size_t>(g) * resolvent_group;
        const std::size_t last = std::min(omegas.size(), first + resolvent_group);
        for (std::size_t q = first; q < last; ++q) {
          // M = -i omega I - A on the pattern of A.
          *M = minus_A;
          const complex shift(0.0, -omegas[q]);
          for (Eigen::Index i = 0; i < M->rows(); ++i) M->coeffRef(i, i) += shift;
          values[q] = solve(*M, rhs, held,
                            "resolvent spectrum: the linear solve failed at omega = " +
                                std::to_string(omegas[q]))[unknown(0, 2)];
        }
      } catch (...) {
        keep(std::current_exception());
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  return values;
}

std::uint64_t steady_state_bytes(std::int32_t Jmax, std::int32_t n_regular) {
  const std::uint64_t n = static_cast<std::uint64_t>(unknowns(n_regular));
  const std::uint64_t entries = generator_entries(Jmax, n_regular);
  // A, and B = A with the trace row, while B is factored and solved.
  const std::uint64_t solving =
      2 * matrix_bytes(entries, n) + ilut_bytes(entries, n, ordinary_ilut.fill) + iteration_bytes(n);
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
      matrix_bytes(entries, n) + ilut_bytes(entries, n, ordinary_ilut.fill) + iteration_bytes(n);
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
