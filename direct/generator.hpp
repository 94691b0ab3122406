// The hierarchy equations as one linear system: d x/dt = A x, where x holds
// the four Liouville components of every regular element, element by element
// (unknown 4 e + k - 1 is component k of element e).  A is assembled from the
// same operators, links, decay rates and Matsubara weights that the
// right-hand side reads; the zero slot and the cut links to terminators
// contribute nothing.
#pragma once

#include <Eigen/Sparse>

#include <complex>
#include <cstdint>

#include "evolution/Liouville.hpp"
#include "evolution/hierarchy_equations.hpp"
#include "evolution/state.hpp"

namespace direct {

using complex = std::complex<double>;
using sparse_matrix = Eigen::SparseMatrix<complex, Eigen::ColMajor, int>;
using vector = Eigen::VectorXcd;

// Unknown of component k (1..4) of element e.
inline Eigen::Index unknown(std::int32_t e, int k) { return 4 * static_cast<Eigen::Index>(e) + (k - 1); }

// Number of unknowns of a hierarchy whose highest regular element is n_regular.
inline Eigen::Index unknowns(std::int32_t n_regular) { return 4 * (static_cast<Eigen::Index>(n_regular) + 1); }

// The generator A.  Entries whose operator coefficient is exactly zero are
// left out, except the diagonal, which is always stored (so that shifted
// matrices s I - A share one sparsity pattern).
sparse_matrix assemble_generator(const evolution::hierarchy_system& system);

// The generator of any hierarchy's equations (a general bath's among them),
// from each element's blocks and its damping on the diagonal; the same
// storage rule.
sparse_matrix assemble_generator(const evolution::hierarchy_equations& equations);

// The regular slots of a state as a vector of unknowns, and back (slot -1 of
// the returned state is zero).
vector to_vector(const evolution::hierarchy_state& state);
evolution::hierarchy_state to_state(const vector& x);

}  // namespace direct
