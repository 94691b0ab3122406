// Pulses on N levels: the Hermitian eigen-decomposition, the raising part of
// the dipole, the rotation U(theta, phi) against the two-level pulses, its
// unitarity, a full turn on a two-level subspace, and U X U^dagger on every
// element.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

#include "model/nlevel_pulse.hpp"
#include "model/pulse.hpp"

namespace {

using model::square_matrix;
using complex = std::complex<double>;

square_matrix matrix(const std::vector<std::vector<complex>>& rows) { return square_matrix::from_rows(rows); }

double distance(const square_matrix& a, const square_matrix& b) {
  double d = 0.0;
  for (std::int32_t i = 0; i < a.size(); ++i)
    for (std::int32_t j = 0; j < a.size(); ++j) d = std::max(d, std::abs(a(i, j) - b(i, j)));
  return d;
}

// A Hermitian matrix with complex entries and distinct eigenvalues.
square_matrix hermitian_example(std::int32_t n, double shift) {
  square_matrix a(n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = i; j < n; ++j) {
      if (i == j) {
        a(i, i) = shift * (i + 1) + 0.1 * std::sin(i + 1.0);
      } else {
        a(i, j) = {0.3 * std::cos(i + 2.0 * j), 0.2 * std::sin(3.0 * i + j)};
        a(j, i) = std::conj(a(i, j));
      }
    }
  return a;
}

TEST(NlevelPulse, EigenDecompositionRebuildsTheMatrix) {
  for (const auto& [n, shift] : std::vector<std::pair<int, double>>{{1, 1.0}, {2, 0.5}, {5, 1.0}, {7, 0.01}, {4, 0.0}}) {
    const square_matrix a = hermitian_example(n, shift);
    const model::hermitian_eigen e = model::eigen_decomposition(a);
    ASSERT_EQ(e.values.size(), static_cast<std::size_t>(n));
    square_matrix d(n);
    for (int k = 0; k < n; ++k) {
      d(k, k) = e.values[k];
      if (k > 0) {
        EXPECT_LE(e.values[k - 1], e.values[k]);
      }
    }
    EXPECT_LT(distance(e.vectors * d * adjoint(e.vectors), a), 1e-14) << n;
    EXPECT_LT(distance(adjoint(e.vectors) * e.vectors, square_matrix::identity(n)), 1e-14) << n;
  }
  // Degenerate: the identity plus a rank-one part.
  square_matrix b = square_matrix::identity(3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      b(i, j) += complex(1.0, i < j ? 1.0 : i > j ? -1.0 : 0.0) * (i == j ? 1.0 : 0.5);
    }
  const model::hermitian_eigen e = model::eigen_decomposition(b);
  square_matrix d(3);
  for (int k = 0; k < 3; ++k) d(k, k) = e.values[k];
  EXPECT_LT(distance(e.vectors * d * adjoint(e.vectors), b), 1e-14);
}

// For two levels with H = (omega_0/2) sigma_z and mu = sigma_x the rotation
// is model::pulse_rotation for every angle and phase.
TEST(NlevelPulse, TwoLevelsAreThePulseRotation) {
  const square_matrix sigma_x = matrix({{0.0, 1.0}, {1.0, 0.0}});
  struct angle_case {
    double theta, phi;
  };
  const angle_case cases[] = {{90, 0},   {180, 0},   {45, 30},  {90, 90},   {360, 17},  {270, -45},
                              {33.3, 200}, {720, 10}, {90, 123.4}, {1e-3, 60}, {179.9, 359}, {-60, 45}};
  for (const double omega_0 : {1.0, 0.37, 2.3e4}) {
    const square_matrix H = matrix({{omega_0 / 2.0, 0.0}, {0.0, -omega_0 / 2.0}});
    const square_matrix up = model::raising_part(H, sigma_x);
    // Raising: from the lower level (row 2) to the upper one (row 1).
    EXPECT_EQ(up(0, 1), complex(1.0));
    EXPECT_EQ(up(1, 0), complex(0.0));
    for (const angle_case& c : cases) {
      const square_matrix U = model::nlevel_pulse_rotation(up, c.theta, c.phi);
      const model::operator2 V = model::pulse_rotation(c.theta, c.phi);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          EXPECT_LT(std::abs(U(i, j) - V(i + 1, j + 1)), 1e-14)
              << "theta " << c.theta << " phi " << c.phi << " omega_0 " << omega_0 << " entry " << i << j;
    }
  }
}

TEST(NlevelPulse, UnitaryOnThreeLevels) {
  const square_matrix H = hermitian_example(3, 1.0);
  const square_matrix mu = hermitian_example(3, 0.2);
  const square_matrix up = model::raising_part(H, mu);
  for (const double theta : {30.0, 90.0, 180.0, 247.0})
    for (const double phi : {0.0, 45.0, 200.0}) {
      const square_matrix U = model::nlevel_pulse_rotation(up, theta, phi);
      EXPECT_LT(distance(U * adjoint(U), square_matrix::identity(3)), 1e-14) << theta << " " << phi;
      EXPECT_GT(distance(U, square_matrix::identity(3)), 1e-3) << theta << " " << phi;
    }
}

// A ladder of three levels with a dipole between levels 1 and 2 only: a
// full turn (360 degrees) gives -1 on their subspace and leaves level 3.
TEST(NlevelPulse, FullTurnOnATwoLevelSubspace) {
  const square_matrix H = matrix({{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 2.5}});
  const square_matrix mu = matrix({{0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
  const square_matrix up = model::raising_part(H, mu);
  const square_matrix minus = matrix({{-1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}, {0.0, 0.0, 1.0}});
  for (const double phi : {0.0, 33.0, 90.0})
    EXPECT_LT(distance(model::nlevel_pulse_rotation(up, 360.0, phi), minus), 1e-14) << phi;
  // Half a turn swaps levels 1 and 2 up to phases, with level 3 untouched.
  const square_matrix U = model::nlevel_pulse_rotation(up, 180.0, 0.0);
  EXPECT_LT(std::abs(std::abs(U(0, 1)) - 1.0), 1e-14);
  EXPECT_LT(std::abs(U(0, 0)), 1e-14);
  EXPECT_LT(std::abs(U(2, 2) - 1.0), 1e-14);
}

// Parts of mu inside a set of degenerate levels join neither mu_+ nor mu_-;
// a dipole with no other part is refused.
TEST(NlevelPulse, DegenerateLevels) {
  const square_matrix H = matrix({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}});
  const square_matrix mu = matrix({{0.0, 0.7, 0.2}, {0.7, 0.0, 0.4}, {0.2, 0.4, 0.0}});
  const square_matrix up = model::raising_part(H, mu);
  const square_matrix expected = matrix({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.2, 0.4, 0.0}});
  EXPECT_LT(distance(up, expected), 1e-15);
  const square_matrix inside = matrix({{0.0, 0.7, 0.0}, {0.7, 0.0, 0.0}, {0.0, 0.0, 0.0}});
  EXPECT_THROW(model::raising_part(H, inside), std::invalid_argument);
  EXPECT_THROW(model::raising_part(square_matrix(3), mu), std::invalid_argument);
  EXPECT_THROW(model::raising_part(H, square_matrix(2)), std::invalid_argument);
}

// Every element of a state, X -> U X U^dagger.
TEST(NlevelPulse, RotatesEveryElement) {
  const std::int32_t n = 3;
  const square_matrix U = model::nlevel_pulse_rotation(
      model::raising_part(hermitian_example(n, 1.0), hermitian_example(n, 0.3)), 77.0, 12.0);
  std::vector<square_matrix> elements;
  std::vector<double> data;
  for (int e = 0; e < 4; ++e) {
    square_matrix x(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        x(i, j) = {std::sin(1.0 + e + 3 * i + j), std::cos(2.0 * e + i - j)};
        data.push_back(x(i, j).real());
        data.push_back(x(i, j).imag());
      }
    elements.push_back(x);
  }
  model::rotate_elements(U, data.data(), elements.size());
  for (std::size_t e = 0; e < elements.size(); ++e) {
    const square_matrix y = U * elements[e] * adjoint(U);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const std::size_t at = e * 2 * n * n + 2 * (i * n + j);
        EXPECT_EQ(data[at], y(i, j).real());
        EXPECT_EQ(data[at + 1], y(i, j).imag());
      }
  }
}

}  // namespace
