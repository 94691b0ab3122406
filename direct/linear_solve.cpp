#include "direct/linear_solve.hpp"

#include <immintrin.h>
#include <omp.h>

#include <Eigen/SparseLU>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>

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

// w . x in the read-out's order; a first term of weight 1 is the unknown
// itself, bit for bit (a product with 1 + 0i could turn the sign of a zero).
complex read_out(const std::vector<readout_term>& readout, const vector& x) {
  complex value = 0.0;
  for (std::size_t t = 0; t < readout.size(); ++t) {
    const complex term = readout[t].weight == complex(1.0, 0.0) ? x[readout[t].unknown]
                                                                 : readout[t].weight * x[readout[t].unknown];
    value = t == 0 ? term : value + term;
  }
  return value;
}

std::uint64_t ilut_bytes(std::uint64_t entries, std::uint64_t n, int fill) {
  const std::uint64_t factors = sparse_matrix_bytes(static_cast<std::uint64_t>(fill) * entries + 2 * n, n);
  return factors + sparse_matrix_bytes(entries, n) + 2 * entries * sizeof(int) + n * 64;
}

}  // namespace

vector solve_system(const sparse_matrix& M, const vector& b, std::unique_ptr<ilut>& held,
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

bool ordinary_ilut_fits(std::uint64_t entries, std::uint64_t n) {
  return ilut_reserve(entries, n, ordinary_ilut.fill) <= index_limit;
}

void check_sparse_indices(const sparse_matrix& M, const std::string& what) {
  if (!ilut_fits(M, ordinary_ilut))
    throw std::length_error(what + ": the hierarchy's matrix of " + std::to_string(M.rows()) + " rows and " +
                            std::to_string(M.nonZeros()) + " entries is too large for the sparse solves' 32-bit indices");
}

std::vector<complex> shifted_solves(const sparse_matrix& A, const vector& b, const std::vector<readout_term>& readout,
                                    const std::vector<double>& omegas, double eta, int threads,
                                    const std::string& who) {
  check_sparse_indices(A, who);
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
    // Every thread in the program's floating-point mode while it solves,
    // and back in its own after (the caller's thread among them).
    const unsigned int own_mode = _mm_getcsr();
    evolution::set_flush_to_zero_mode();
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
          // M = (eta - i omega) I - A on the pattern of A.
          *M = minus_A;
          const complex shift(eta, -omegas[q]);
          for (Eigen::Index i = 0; i < M->rows(); ++i) M->coeffRef(i, i) += shift;
          values[q] = read_out(readout, solve_system(*M, b, held,
                                                     who + ": the linear solve failed at omega = " +
                                                         std::to_string(omegas[q])));
        }
      } catch (...) {
        keep(std::current_exception());
      }
    }
    _mm_setcsr(own_mode);
  }
  if (failure) std::rethrow_exception(failure);
  return values;
}

std::uint64_t sparse_matrix_bytes(std::uint64_t entries, std::uint64_t n) {
  return entries * (sizeof(complex) + sizeof(int)) + (n + 1) * sizeof(int);
}

std::uint64_t ordinary_ilut_bytes(std::uint64_t entries, std::uint64_t n) {
  return ilut_bytes(entries, n, ordinary_ilut.fill);
}

std::uint64_t iteration_bytes(std::uint64_t n) { return 14 * n * sizeof(complex); }

}  // namespace direct
