// Superoperator builders and the stored operators of the hierarchy
// equations.  Complex products are written out component by component in a
// fixed order, so that every element is reproducible bit for bit.
#include "model/superoperator.hpp"

#include <cmath>

#include "model/setup.hpp"

namespace model {

namespace {

complex negated(const complex& a) { return {-a.real(), -a.imag()}; }
complex sum(const complex& a, const complex& b) {
  return {a.real() + b.real(), a.imag() + b.imag()};
}
complex difference(const complex& a, const complex& b) {
  return {a.real() - b.real(), a.imag() - b.imag()};
}
complex twice(const complex& a) { return {2.0 * a.real(), 2.0 * a.imag()}; }

// Matrix product F*G of two superoperators; each element accumulated from
// zero over m = 1..4, real part (+ReF ReG, -ImF ImG), imaginary part
// (+ReF ImG, +ImF ReG).
superoperator product(const superoperator& F, const superoperator& G) {
  superoperator P;
  for (int c = 1; c <= 4; ++c) {
    for (int r = 1; r <= 4; ++r) {
      double re = 0.0;
      double im = 0.0;
      for (int m = 1; m <= 4; ++m) {
        const complex& f = F(r, m);
        const complex& g = G(m, c);
        re = re + f.real() * g.real();
        re = re - f.imag() * g.imag();
        im = im + f.real() * g.imag();
        im = im + f.imag() * g.real();
      }
      P(r, c) = {re, im};
    }
  }
  return P;
}

}  // namespace

// Rows r = 2(i-1)+j and columns c = 2(k-1)+l; the column of c is the image
// of the basis matrix E_kl.  Entries not listed stay zero.

superoperator left_mul_superop(const operator2& A) {
  superoperator S;
  S(1, 1) = A(1, 1);
  S(1, 3) = A(1, 2);
  S(2, 2) = A(1, 1);
  S(2, 4) = A(1, 2);
  S(3, 1) = A(2, 1);
  S(3, 3) = A(2, 2);
  S(4, 2) = A(2, 1);
  S(4, 4) = A(2, 2);
  return S;
}

superoperator right_mul_superop(const operator2& B) {
  superoperator S;
  S(1, 1) = B(1, 1);
  S(1, 2) = B(2, 1);
  S(2, 1) = B(1, 2);
  S(2, 2) = B(2, 2);
  S(3, 3) = B(1, 1);
  S(3, 4) = B(2, 1);
  S(4, 3) = B(1, 2);
  S(4, 4) = B(2, 2);
  return S;
}

superoperator comm_superop(const operator2& A) {
  superoperator S;
  S(1, 2) = negated(A(2, 1));
  S(1, 3) = A(1, 2);
  S(2, 1) = negated(A(1, 2));
  S(2, 2) = difference(A(1, 1), A(2, 2));
  S(2, 4) = A(1, 2);
  S(3, 1) = A(2, 1);
  S(3, 3) = difference(A(2, 2), A(1, 1));
  S(3, 4) = negated(A(2, 1));
  S(4, 2) = A(2, 1);
  S(4, 3) = negated(A(1, 2));
  return S;
}

superoperator anticomm_superop(const operator2& A) {
  superoperator S;
  S(1, 1) = twice(A(1, 1));
  S(1, 2) = A(2, 1);
  S(1, 3) = A(1, 2);
  S(2, 1) = A(1, 2);
  S(2, 2) = sum(A(1, 1), A(2, 2));
  S(2, 4) = A(1, 2);
  S(3, 1) = A(2, 1);
  S(3, 3) = sum(A(1, 1), A(2, 2));
  S(3, 4) = A(2, 1);
  S(4, 2) = A(2, 1);
  S(4, 3) = A(1, 2);
  S(4, 4) = twice(A(2, 2));
  return S;
}

real_superoperator comm_superop_real(const real_operator2& A) {
  real_superoperator S;
  S(1, 2) = -A(2, 1);
  S(1, 3) = A(1, 2);
  S(2, 1) = -A(1, 2);
  S(2, 2) = A(1, 1) - A(2, 2);
  S(2, 4) = A(1, 2);
  S(3, 1) = A(2, 1);
  S(3, 3) = A(2, 2) - A(1, 1);
  S(3, 4) = -A(2, 1);
  S(4, 2) = A(2, 1);
  S(4, 3) = -A(1, 2);
  return S;
}

liouville_operators build_operators(const model_parameters& p) {
  liouville_operators ops;

  // pi/2 pulse about x: U = (I - i sigma_x)/sqrt(2), applied as U X U^dagger.
  const double s = 1.0 / std::sqrt(2.0);
  operator2 U;
  U(1, 1) = {s, 0.0};
  U(2, 2) = {s, 0.0};
  U(2, 1) = {0.0, -s};
  U(1, 2) = {0.0, -s};
  ops.pulse_left = left_mul_superop(U);
  operator2 U_dagger;
  U_dagger(1, 1) = {s, 0.0};
  U_dagger(2, 2) = {s, 0.0};
  U_dagger(2, 1) = {0.0, s};
  U_dagger(1, 2) = {0.0, s};
  ops.pulse_right = right_mul_superop(U_dagger);

  // Coherent part: L = i [H_system, .], H_system = (omega_0/2) sigma_z.
  const double half_omega = p.omega_0 / 2.0;
  real_operator2 H_system;
  H_system(1, 1) = half_omega;
  H_system(2, 2) = -half_omega;
  const real_superoperator K = comm_superop_real(H_system);
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) ops.L(r, c) = {0.0, K(r, c)};

  // Coupling operator V = (D_longitudinal/2) sigma_z + D_transverse sigma_x.
  const double half_longitudinal = p.coupling_longitudinal / 2.0;
  operator2 V_coupling;
  V_coupling(1, 1) = {half_longitudinal, 0.0};
  V_coupling(2, 2) = {-half_longitudinal, 0.0};
  V_coupling(1, 2) = {p.coupling_transverse, 0.0};
  V_coupling(2, 1) = {p.coupling_transverse, 0.0};
  const superoperator V_comm = comm_superop(V_coupling);
  const superoperator V_anti = anticomm_superop(V_coupling);

  // PHI = i V_comm.
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) {
      const complex& v = V_comm(r, c);
      ops.PHI(r, c) = {0.0 - v.imag(), v.real()};
    }

  // L + SIGMA, SIGMA = cc [V,[V,.]] + ac {V,[V,.]} (the low-temperature
  // correction of the Matsubara terms beyond Jmax).
  const superoperator P1 = product(V_comm, V_comm);
  const superoperator P2 = product(V_anti, V_comm);
  const double cc = p.sigma_coeff_cc;
  const complex z = p.sigma_coeff_ac;
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) {
      const complex& p1 = P1(r, c);
      const complex& p2 = P2(r, c);
      const complex& l = ops.L(r, c);
      const double re = (((p1.real() * cc) + l.real()) + p2.real() * z.real()) - p2.imag() * z.imag();
      const double im = (((p1.imag() * cc) + l.imag()) + p2.real() * z.imag()) + p2.imag() * z.real();
      ops.L_plus_SIGMA(r, c) = {re, im};
    }

  // Theta0 = theta_c V_comm + theta_a V_anti.
  const complex u = p.theta_coeff_c;
  const double a = p.theta_coeff_a;
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) {
      const complex& C = V_comm(r, c);
      const complex& A = V_anti(r, c);
      const double re = (u.real() * C.real() - u.imag() * C.imag()) + A.real() * a;
      const double im = A.imag() * a + (C.imag() * u.real() + C.real() * u.imag());
      ops.Theta0(r, c) = {re, im};
    }

  return ops;
}

}  // namespace model
