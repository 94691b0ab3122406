// Superoperator builders and the stored operators.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "model/setup.hpp"
#include "model/superoperator.hpp"

namespace {

using model::complex;
using model::liouville_vector;
using model::operator2;
using model::superoperator;

// Componentwise complex product (all test values make it exact).
complex mul(const complex& a, const complex& b) {
  // Written out as (ac - bd) + (ad + bc)i. For A(1,1) and X(1,1) below, (1+2i)(1+i) gives -1+3i.
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

operator2 matmul(const operator2& A, const operator2& B) {
  operator2 C;
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) C(i, j) = mul(A(i, 1), B(1, j)) + mul(A(i, 2), B(2, j));
  return C;
}

// Row-major stacking 11, 12, 21, 22. This order fixes what row r and column c of a superoperator
// mean in act and in the expected matrices below.
liouville_vector vec(const operator2& X) { return {X(1, 1), X(1, 2), X(2, 1), X(2, 2)}; }

liouville_vector act(const superoperator& S, const liouville_vector& x) {
  // The braces matter: the loop accumulates with +=, so y must start at zero.
  liouville_vector y{};
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) y[r - 1] += mul(S(r, c), x[c - 1]);
  return y;
}

operator2 make(complex a11, complex a12, complex a21, complex a22) {
  operator2 A;
  A(1, 1) = a11;
  A(1, 2) = a12;
  A(2, 1) = a21;
  A(2, 2) = a22;
  return A;
}

// Small dyadic values: every product and sum below is exact.
const operator2 A = make({1, 2}, {3, -1}, {-2, 0.5}, {4, 3});
// Neither matrix is symmetric and the two do not commute, so a builder that transposes its
// operator or multiplies on the wrong side gives different numbers.
const operator2 X = make({1, 1}, {2, -1}, {-3, 2}, {0.5, 4});

struct builder_case {
  const char* name;
  superoperator (*build)(const operator2&);
  // The operator comes first even for "right", whose lambda swaps the order to form x * b.
  std::function<operator2(const operator2&, const operator2&)> reference;  // (A, X) -> image
};

operator2 plus(const operator2& P, const operator2& Q, double sign) {
  operator2 R;
  for (int i = 0; i < 4; ++i) R.m[i] = P.m[i] + sign * Q.m[i];
  return R;
}

const builder_case builders[] = {
    {"left", model::left_mul_superop, [](const operator2& a, const operator2& x) { return matmul(a, x); }},
    {"right", model::right_mul_superop, [](const operator2& b, const operator2& x) { return matmul(x, b); }},
    {"comm", model::comm_superop,
     [](const operator2& a, const operator2& x) { return plus(matmul(a, x), matmul(x, a), -1.0); }},
    {"anticomm", model::anticomm_superop,
     [](const operator2& a, const operator2& x) { return plus(matmul(a, x), matmul(x, a), +1.0); }},
};

// Compares two routes to the same image: the 4x4 matrix applied to vec(X), and the 2x2 products
// stacked afterwards. For "left", component 1 is A11 X11 + A12 X21 = (-1+3i) + (-7+9i) = -8+12i.
TEST(Builders, ActLikeTheirOperatorMaps) {
  for (const builder_case& b : builders) {
    const liouville_vector got = act(b.build(A), vec(X));
    const liouville_vector want = vec(b.reference(A, X));
    for (int r = 0; r < 4; ++r) EXPECT_EQ(got[r], want[r]) << b.name << " component " << r + 1;
  }
}

TEST(Builders, IdentityGivesIdentityZeroAndTwiceIdentity) {
  const operator2 I = make(1, 0, 0, 1);
  const superoperator left = model::left_mul_superop(I);
  const superoperator right = model::right_mul_superop(I);
  const superoperator comm = model::comm_superop(I);
  const superoperator anti = model::anticomm_superop(I);
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) {
      const complex one = r == c ? complex(1) : complex(0);
      EXPECT_EQ(left(r, c), one);
      EXPECT_EQ(right(r, c), one);
      EXPECT_EQ(comm(r, c), complex(0));
      EXPECT_EQ(anti(r, c), 2.0 * one);
    }
}

TEST(Builders, RealCommutatorMatchesComplexOne) {
  model::real_operator2 H;
  H(1, 1) = 0.75;
  H(1, 2) = -1.5;
  H(2, 1) = 2.0;
  H(2, 2) = -0.25;
  const model::real_superoperator K = model::comm_superop_real(H);
  const superoperator C = model::comm_superop(make(0.75, -1.5, 2.0, -0.25));
  // Compares by flat storage index, so the real and complex types must keep their elements in the
  // same order.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(complex(K.m[i]), C.m[i]) << "element " << i;
}

// Expected matrices, row by row.
using rows = double[4][4];
void expect_part(const superoperator& S, bool imaginary, const rows& want, const char* what) {
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) {
      const double got = imaginary ? S(r, c).imag() : S(r, c).real();
      EXPECT_EQ(got, want[r - 1][c - 1]) << what << (imaginary ? " Im" : " Re") << " (" << r << "," << c << ")";
    }
}

class StoredOperators : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the tests share the result, so they must only read ops. The
  // constants have to be derived before the operators are built from params.
  static void SetUpTestSuite() {
    model::derive_constants(params);
    ops = model::build_operators(params);
  }
  static model::model_parameters params;
  static model::liouville_operators ops;
};
model::model_parameters StoredOperators::params;
model::liouville_operators StoredOperators::ops;

constexpr rows zero{};
// Row-major commutator with a matrix V whose off-diagonal elements are 1 and whose diagonal
// elements differ by 1. Row 1, for instance, is V12 X21 - V21 X12, hence (0, -1, 1, 0).
constexpr rows V_comm{{0, -1, 1, 0}, {-1, 1, 0, 1}, {1, 0, -1, -1}, {0, 1, -1, 0}};

TEST_F(StoredOperators, LiouvillianIsICommutatorWithTheSystemHamiltonian) {
  expect_part(ops.L, false, zero, "L");
  expect_part(ops.L, true, rows{{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 0}}, "L");
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the check against zero above would miss a negative
  // zero; the sign bit shows it.
  for (const complex& z : ops.L.m) EXPECT_FALSE(std::signbit(z.real()));
}

TEST_F(StoredOperators, PhiIsICommutatorWithTheCoupling) {
  expect_part(ops.PHI, false, zero, "PHI");
  expect_part(ops.PHI, true, V_comm, "PHI");
}

TEST_F(StoredOperators, LPlusSigmaCarriesTheLowTemperatureCorrection) {
  const double c = 0.0004313851935840929, c2 = 0.0008627703871681858, c3 = 0.0012941555807522787;
  // The real part is c times V_comm squared. Its second diagonal element is (-1)(-1) + 1*1 + 1*1 =
  // 3, hence c3; the imaginary part stays that of L.
  const rows re{{c2, -c, -c, -c2}, {-c, c3, -c2, c}, {-c, -c2, c3, c}, {-c2, c, c, c2}};
  expect_part(ops.L_plus_SIGMA, false, re, "L_plus_SIGMA");
  expect_part(ops.L_plus_SIGMA, true, rows{{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 0}},
              "L_plus_SIGMA");
}

TEST_F(StoredOperators, Theta0) {
  const double a = 0.005000000000000001, t = 0.03308295752794975;
  // The real part is a times the anticommutator with V = {{0.5, 1}, {1, -0.5}}: the corners are 2
  // * 0.5 = 1 and -1. The imaginary part is t times V_comm.
  const rows re{{a, a, a, 0}, {a, 0, 0, a}, {a, 0, 0, a}, {0, a, a, -a}};
  const rows im{{0, -t, t, 0}, {-t, t, 0, t}, {t, 0, -t, -t}, {0, t, -t, 0}};
  expect_part(ops.Theta0, false, re, "Theta0");
  expect_part(ops.Theta0, true, im, "Theta0");
}

TEST_F(StoredOperators, PulseRotatesTheGroundStateOntoTheEquator) {
  const liouville_vector e11{complex(1), complex(0), complex(0), complex(0)};
  // The left factor acts first, then the right one. The result has equal populations and
  // coherences that are complex conjugates, +ih and -ih.
  const liouville_vector y = act(ops.pulse_right, act(ops.pulse_left, e11));
  const double h = 0.4999999999999999;  // s*s with s = 1/sqrt(2) rounded
  EXPECT_EQ(y[0], complex(h, 0));
  EXPECT_EQ(y[1], complex(0, h));
  EXPECT_EQ(y[2], complex(0, -h));
  EXPECT_EQ(y[3], complex(h, 0));
  // Exact to the last bit: 1/sqrt(2) evaluated in doubles gives this value, while sqrt(0.5) rounds
  // to 0.7071067811865476 and would fail here and in h.
  EXPECT_EQ(ops.pulse_left(1, 1).real(), 0.7071067811865475);
}

}  // namespace
