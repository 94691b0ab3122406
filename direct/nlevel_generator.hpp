// The N-level hierarchy's equations (evolution::nlevel_equations_ref) as one
// linear system d x/dt = A x.  x holds every element's N x N matrix, element
// by element from element 0, each row by row, as evolution::nlevel_state
// lays it out: entry (i, j) of element e (0-based) is unknown
// N^2 e + N i + j.  In this row-major vec, vec(A X) = (A (x) 1) vec(X) and
// vec(X B) = (1 (x) B^T) vec(X), and A is built block by block from the five
// lines of the equations:
//
//   element e's own block   -i (H (x) 1 - 1 (x) H^T)
//                           - sum_b delta_b (Q_b^2 (x) 1 - 2 Q_b (x) Q_b^T + 1 (x) (Q_b^2)^T)
//                           - (sum_k n_k nu_k) 1
//   to e - 1_k              n_k (-i c_real_k + c_imag_k) (Q (x) 1) + n_k (i c_real_k + c_imag_k) (1 (x) Q^T)
//   to e + 1_k              -i (Q (x) 1 - 1 (x) Q^T)                  (Q = Q_b(k))
//
// Entries that come out exactly zero are left out, except the diagonal,
// which is always stored (so that shifted matrices s 1 - A share one
// sparsity pattern); sparse couplings (site projectors) give sparse blocks.
#pragma once

#include <Eigen/Sparse>

#include <cstdint>

#include "direct/linear_solve.hpp"
#include "evolution/nlevel_equations_ref.hpp"
#include "evolution/nlevel_state.hpp"
#include "model/system.hpp"

namespace direct {

// Unknown of entry (i, j) of element e on `levels` levels.
inline Eigen::Index nlevel_unknown(std::int32_t levels, std::int32_t e, std::int32_t i, std::int32_t j) {
  const auto N = static_cast<Eigen::Index>(levels);
  return N * N * static_cast<Eigen::Index>(e) + N * static_cast<Eigen::Index>(i) + static_cast<Eigen::Index>(j);
}

// The sizes of the generator of a system's hierarchy of depth nmax, found
// without building it: unknowns N^2 x elements, and an upper bound of its
// stored entries from the patterns of H and the couplings (the links' exact
// but for entries that cancel; the own block's counts the diagonal, [H, .]
// and a correction's products apart, though they share positions).  Counts are in 64 bits; `elements` is -1 when the
// hierarchy has more than 2^31 - 1 elements.
struct nlevel_generator_size {
  std::int64_t elements = 0;
  std::uint64_t unknowns = 0;
  std::uint64_t entries = 0;
  // Whether Eigen's int indices can hold the generator (its unknowns and
  // the positions of its stored entries) and the ordinary incomplete LU of
  // the solves (direct::ordinary_ilut_fits).
  bool fits_int_indices() const;
};
nlevel_generator_size generator_size(const model::nlevel_system& system, std::int32_t nmax);

// The generator A.  Throws std::length_error, before building anything
// large, when its unknowns or stored entries would overflow Eigen's int
// indices.
sparse_matrix assemble_generator(const evolution::nlevel_equations_ref& equations);

// A state as a vector of unknowns, and back (`levels` levels; the vector's
// length must be a multiple of levels^2, else std::invalid_argument).
vector to_vector(const evolution::nlevel_state& state);
evolution::nlevel_state to_nlevel_state(const vector& x, std::int32_t levels);

// Bytes the assembly holds at its peak: the triplets, the matrix and the
// transposed copy Eigen sorts them through.
std::uint64_t nlevel_generator_bytes(const nlevel_generator_size& size);

}  // namespace direct
