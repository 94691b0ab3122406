// Liouville space of a two-level system: a 2x2 operator X becomes the
// vector (X11, X12, X21, X22), and maps X -> A X, X B, [A, X], {A, X}
// become 4x4 complex matrices ("superoperators").
#pragma once

#include <array>
#include <complex>

namespace model {

using complex = std::complex<double>;

// Four complex numbers: the 2x2 matrix read row by row (rho11, rho12, rho21, rho22).
using liouville_vector = std::array<complex, 4>;

// 2x2 operator matrices, indices 1-based: A(i, j).
struct operator2 {
  std::array<complex, 4> m{};  // column by column: A11, A21, A12, A22
  complex& operator()(int i, int j) { return m[(j - 1) * 2 + (i - 1)]; }
  const complex& operator()(int i, int j) const { return m[(j - 1) * 2 + (i - 1)]; }
};
struct real_operator2 {
  std::array<double, 4> m{};
  double& operator()(int i, int j) { return m[(j - 1) * 2 + (i - 1)]; }
  double operator()(int i, int j) const { return m[(j - 1) * 2 + (i - 1)]; }
};

// 4x4 complex matrix S(r, c), indices 1-based, stored column by column.
struct superoperator {
  std::array<complex, 16> m{};
  complex& operator()(int r, int c) { return m[(c - 1) * 4 + (r - 1)]; }
  const complex& operator()(int r, int c) const { return m[(c - 1) * 4 + (r - 1)]; }
};
struct real_superoperator {
  std::array<double, 16> m{};
  double& operator()(int r, int c) { return m[(c - 1) * 4 + (r - 1)]; }
  double operator()(int r, int c) const { return m[(c - 1) * 4 + (r - 1)]; }
};

superoperator left_mul_superop(const operator2& A);        // X -> A X
superoperator right_mul_superop(const operator2& B);       // X -> X B
superoperator comm_superop(const operator2& A);            // X -> A X - X A
superoperator anticomm_superop(const operator2& A);        // X -> A X + X A
real_superoperator comm_superop_real(const real_operator2& A);

// The operators of the hierarchy equations and of the pi/2 pulse.
struct liouville_operators {
  superoperator L;             // i [H_system, .]
  superoperator PHI;           // i [V, .]
  superoperator L_plus_SIGMA;  // L plus the low-temperature correction
  superoperator Theta0;        // bath term coupling an element to its n-1 neighbour
  superoperator pulse_left;    // X -> U X
  superoperator pulse_right;   // X -> X U^dagger
};

}  // namespace model
