// A system of N levels as the hierarchy sees it: its Hamiltonian H_S, a
// dense Hermitian N x N matrix, and its baths, each with its coupling
// operator Q_b (a dense Hermitian N x N matrix) and the exponential terms of
// its correlation function (model/bath_terms.hpp):
//
//     H = H_S + sum_b Q_b (x) X_b + H_baths,
//     C_b(t) = <X_b(t) X_b(0)> = sum_k (c_real_k + i c_imag_k) exp(-nu_k t),
//
// with hbar = 1.  The two-level system of the program is the case N = 2,
// H_S = (omega_0/2) sigma_z, Q_b = x sigma_x + y sigma_y + z sigma_z
// (pauli_matrix).
//
// check_system() reports every problem to the caller as a system_error that
// names the entry, 1-based as users write it ("hamiltonian[1][2]",
// "bath2.coupling[3][3]").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/bath_terms.hpp"
#include "model/square_matrix.hpp"

namespace model {

// One bath of an N-level system.
struct system_bath {
  square_matrix coupling;                 // Q_b
  std::vector<bath_exponent> exponents;   // the terms of C_b(t)
  double correction = 0.0;                // delta of -delta [Q_b, [Q_b, .]]; 0: none
};

struct nlevel_system {
  square_matrix hamiltonian;
  std::vector<system_bath> baths;
  std::int32_t levels() const { return hamiltonian.size(); }
};

// A problem with one entry or key of a system.  what() is the whole message
// (it names the entry); key() is the entry alone.
class system_error : public std::invalid_argument {
 public:
  system_error(std::string key, const std::string& message)
      : std::invalid_argument(message), key_(std::move(key)) {}
  const std::string& key() const noexcept { return key_; }

 private:
  std::string key_;
};

// Relative tolerance of the Hermiticity check: |A_ij - conj(A_ji)| may be
// at most this times the largest |entry| of A.
inline constexpr double hermitian_tolerance = 1e-12;

// Throws system_error naming the first entry of `a` that is not finite, or
// that differs from the conjugate of its mirror entry by more than
// hermitian_tolerance of the largest |entry|.  `matrix` names the entries
// ("hamiltonian", "bath2.coupling"), `what` the matrix in a sentence ("the
// Hamiltonian", "bath 2's coupling").
void check_hermitian(const square_matrix& a, const std::string& matrix, const std::string& what);

// Throws system_error for: fewer than one level; an entry of H or of a
// coupling that is not finite; H or a coupling that is not Hermitian; a
// coupling of another size than H; a zero coupling; a term whose rate or
// coefficients are not finite, or whose rate has no positive real part; a
// correction that is not finite.
void check_system(const nlevel_system& system);

// |m><m| on n levels, m counted from 1.  Throws system_error (key "site")
// for m outside 1..n.
square_matrix site_projector(std::int32_t n, std::int32_t site);

// One bath per site, bath m on |m><m|, each with the exponents and the
// correction of `terms` (its Pauli coupling is not read).
std::vector<system_bath> each_site(std::int32_t n, const bath_terms& terms);

// The bath of `terms` on the coupling Q (its Pauli coupling is not read).
system_bath on_coupling(const square_matrix& Q, const bath_terms& terms);

// x sigma_x + y sigma_y + z sigma_z as a 2 x 2 matrix: [[z, x - i y], [x + i y, -z]].
square_matrix pauli_matrix(const pauli_coupling& q);

// The program's two-level system: H_S = (omega_0/2) sigma_z and each bath on
// its Pauli coupling.
nlevel_system two_level_system(double omega_0, const std::vector<bath_terms>& baths);

}  // namespace model
