// Pulses on a system of N levels: the rotation
//
//     U(theta, phi) = exp(-i theta/2 (e^(-i phi) mu_+ + e^(i phi) mu_-)),
//
// angle and phase in degrees as for the two-level pulses (model/pulse.hpp),
// acting on every element X of the hierarchy as X -> U X U^dagger.  mu is
// the system's Hermitian dipole operator and mu_+ its part that raises the
// energy: in the eigenbasis |k> of H_S (energies e_k),
//
//     mu_+ = sum over (i, j) with e_j > e_i of |j><j| mu |i><i|,   mu_- = mu_+^dagger.
//
// Two eigenvalues closer than degenerate_tolerance times the largest |e_k|
// (or both zero) count as one level of energy: the parts of mu inside such a
// degenerate set join neither mu_+ nor mu_- (a pulse resonant with the
// system's transitions does not drive them), and the choice of eigenvectors
// inside the set does not matter.  For two levels with H_S = (omega_0/2)
// sigma_z, omega_0 > 0, and mu = sigma_x this is model::pulse_rotation.
//
// The model layer does without Eigen, so the eigenvalues of Hermitian
// matrices come from a cyclic Jacobi solver of its own (small N).
#pragma once

#include <cstddef>
#include <vector>

#include "model/square_matrix.hpp"

namespace model {

inline constexpr double degenerate_tolerance = 1e-10;

// A Hermitian matrix as V diag(values) V^dagger: the eigenvalues ascending,
// the eigenvectors the columns of V (unitary).
struct hermitian_eigen {
  std::vector<double> values;
  square_matrix vectors;
};

// By cyclic complex Jacobi rotations, until the off-diagonal part is below
// 1e-17 of the whole.  The matrix is taken as Hermitian (its upper
// triangle is read).  Throws std::invalid_argument for entries that are not
// finite, std::runtime_error if the rotations do not converge.
hermitian_eigen eigen_decomposition(const square_matrix& a);

// mu_+ of mu with respect to H (both N x N, Hermitian).  Throws
// std::invalid_argument for matrices of different sizes and when mu has no
// part between levels of different energies (every pulse would then leave
// the system as it is).
square_matrix raising_part(const square_matrix& hamiltonian, const square_matrix& dipole);

// U(theta, phi) from mu_+ (raising_part): the exponential of the Hermitian
// generator e^(-i phi) mu_+ + e^(i phi) mu_- by its eigen-decomposition.
square_matrix nlevel_pulse_rotation(const square_matrix& raising, double angle_degrees, double phase_degrees);

// X -> U X U^dagger on `elements` elements of U's size stored one after the
// other, each row by row as 2 N N doubles (re, im), as in
// evolution::nlevel_state.
void rotate_elements(const square_matrix& U, double* data, std::size_t elements);

}  // namespace model
