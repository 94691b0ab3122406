// A bath as the hierarchy sees it: its coupling operator on the two-level
// system and the exponential terms of its correlation function.
//
// The total Hamiltonian is H = (omega_0/2) sigma_z + sum_b Q_b (x) X_b + H_baths
// with Q_b = x sigma_x + y sigma_y + z sigma_z, and bath b's correlation
// function C_b(t) = <X_b(t) X_b(0)> is written as a sum of exponentials
//
//     C(t) = sum_k (c_real_k + i c_imag_k) exp(-nu_k t),        t >= 0,
//
// where c_real_k exp(-nu_k t) are the terms of Re C and c_imag_k exp(-nu_k t)
// those of Im C (a term of both parts at the same rate is one term: it
// carries one hierarchy index).  In the hierarchy, an element with n_k
// excitations of term k couples to its neighbour one lower in k through
// -i n_k (c_real_k [Q, .] + i c_imag_k {Q, .}), to its neighbour one higher
// through -i [Q, .], and decays with n_k nu_k.  The terms left out of a
// Drude-Lorentz bath may enter every element as -delta [Q, [Q, .]].
//
// This header is what the hierarchy, the equations and the engines read;
// model/bath.hpp turns a user's description of a bath into it.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "model/superoperator.hpp"

namespace model {

// The coefficients of Q = x sigma_x + y sigma_y + z sigma_z.
struct pauli_coupling {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  bool is_zero() const { return x == 0.0 && y == 0.0 && z == 0.0; }
};

// Q as a 2x2 matrix: [[z, x - i y], [x + i y, -z]].
inline operator2 coupling_matrix(const pauli_coupling& q) {
  operator2 Q;
  Q(1, 1) = {q.z, 0.0};
  Q(2, 2) = {-q.z, 0.0};
  Q(1, 2) = {q.x, -q.y};
  Q(2, 1) = {q.x, q.y};
  return Q;
}

// One exponential term (c_real + i c_imag) exp(-nu t) of a correlation function.
struct bath_exponent {
  complex nu;      // the rate; its real part is positive
  complex c_real;  // the term's share of Re C(t) (complex when it pairs with another)
  complex c_imag;  // the term's share of Im C(t)
};

struct bath_terms {
  pauli_coupling coupling;
  std::vector<bath_exponent> exponents;
  // delta of the correction -delta [Q, [Q, .]] for the terms left out; 0: none.
  double correction = 0.0;
};

}  // namespace model
