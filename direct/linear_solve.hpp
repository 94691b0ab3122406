// The sparse linear solves that the direct solves share (the two-level
// generator's in direct/solve and the N-level generator's in
// direct/nlevel_solve): BiCGSTAB preconditioned by an incomplete LU with
// threshold, a finer incomplete LU if that does not converge, last a
// complete sparse LU; the shifted solves of a resolvent over a list of
// frequencies; and the bytes these hold.
#pragma once

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/Sparse>

#include <complex>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace direct {

using complex = std::complex<double>;
using sparse_matrix = Eigen::SparseMatrix<complex, Eigen::ColMajor, int>;
using vector = Eigen::VectorXcd;
using ilut = Eigen::IncompleteLUT<complex, int>;

// A linear solve that found no finite solution by any of its methods.
class solve_failed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The equilibrium does not exist as one state: besides the trace another
// quantity is conserved (as when the bath is uncoupled), and every
// relaxation ends elsewhere.  Not a failure of the solve: a property of the
// hierarchy.
class no_unique_equilibrium : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Solves M x = b to a residual of 1e-13 relative to b: first with the held
// preconditioner (if any), then with an ordinary (drop tolerance 1e-4, fill
// 10) and a fine (1e-6, 40) incomplete LU of M itself, last by sparse LU;
// one pass of iterative refinement after an iterative solve.  `held` is left
// holding the incomplete LU worth reusing for a nearby matrix (one that
// converged in at most 12 iterations), or nothing.  Throws solve_failed
// with `what` if every method fails.
vector solve_system(const sparse_matrix& M, const vector& b, std::unique_ptr<ilut>& held,
                    const std::string& what);

// The sparse matrices number their rows and entries with 32-bit signed
// integers (Eigen's StorageIndex int).  Whether an ordinary incomplete LU of
// a matrix of `entries` entries and n rows can number the entries it
// reserves for its factors (fill factor 10 times the entries, plus two per
// row); solve_system leaves out a finer one that could not.
bool ordinary_ilut_fits(std::uint64_t entries, std::uint64_t n);
// Throws std::length_error (with `what`), before anything is factored, for
// a matrix whose ordinary incomplete LU would not fit.
void check_sparse_indices(const sparse_matrix& M, const std::string& what);

// The frequencies of a resolvent are taken in consecutive groups of
// resolvent_group; within a group, the incomplete LU made for its first
// frequency preconditions the next ones as long as it converges fast, and a
// new one is made when it does not.
inline constexpr std::size_t resolvent_group = 16;

// One term of a read-out w . x: weight times unknown.
struct readout_term {
  Eigen::Index unknown;
  complex weight;
};

// For each (omega, eta) pair, sum_q w_q x_q with x = (eta - i omega - A)^-1 b:
// the transform integral_0^inf exp(+i omega t - eta t) (w . exp(A t) b) dt.
// `A` must store every diagonal entry.  Groups run in parallel on up to
// `threads` threads (0: the OpenMP default), each in the program's
// floating-point mode (flush to zero) while it solves and in its own mode
// again after; the values do not depend on the number of threads.
// Throws solve_failed (with `who` and the frequency) when a frequency's
// solves find no finite solution, std::length_error as
// check_sparse_indices, std::bad_alloc when a thread's copy of the matrix or
// its factors find no room (what a thread throws is passed on after all
// threads have stopped).
std::vector<complex> shifted_solves(const sparse_matrix& A, const vector& b, const std::vector<readout_term>& readout,
                                    const std::vector<double>& omegas, double eta, int threads,
                                    const std::string& who);

// Bytes of a compressed sparse matrix of `entries` stored entries and n columns.
std::uint64_t sparse_matrix_bytes(std::uint64_t entries, std::uint64_t n);
// An ordinary incomplete LU of a matrix of `entries` entries and n columns:
// its factors (at most fill entries per entry of the matrix and the
// diagonal twice), the permuted copy it factors, the symmetric pattern its
// ordering reads, and its work vectors.
std::uint64_t ordinary_ilut_bytes(std::uint64_t entries, std::uint64_t n);
// The vectors of BiCGSTAB and of the refinement pass on n unknowns.
std::uint64_t iteration_bytes(std::uint64_t n);

}  // namespace direct
