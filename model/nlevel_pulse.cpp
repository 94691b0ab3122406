/*
 * Turns a dipole operator and a Hamiltonian into a pulse's unitary and applies it in place to
 * stored matrices. The steps chain by their arguments, with no shared state: raising_part gives
 * the energy-raising half of the dipole, nlevel_pulse_rotation exponentiates it for one angle and
 * phase, and rotate_elements conjugates each element with the result. The raising part depends on
 * neither angle nor phase, so one result serves many pulses. Both matrix builders rest on the
 * Jacobi eigen-solver, once for the Hamiltonian and once for the pulse generator.
 */
#include "model/nlevel_pulse.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "model/pulse.hpp"

namespace model {

namespace {

using complex = std::complex<double>;

// Sums the upper triangle only; the solver keeps its matrix Hermitian, so the lower half would add
// the same amount again.
double off_diagonal_norm2(const square_matrix& a) {
  double s = 0.0;
  for (std::int32_t i = 0; i < a.size(); ++i)
    for (std::int32_t j = i + 1; j < a.size(); ++j) s += std::norm(a(i, j));
  return s;
}

}  // namespace

hermitian_eigen eigen_decomposition(const square_matrix& input) {
  const std::int32_t n = input.size();
  square_matrix a(n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = i; j < n; ++j) {
      const complex z = input(i, j);
      if (!std::isfinite(z.real()) || !std::isfinite(z.imag()))
        throw std::invalid_argument("eigen_decomposition: an entry is not finite");
      // Mirroring the upper triangle and dropping the diagonal's imaginary part makes the working
      // copy exactly Hermitian, whatever the input's lower half holds.
      a(i, j) = i == j ? complex(z.real(), 0.0) : z;
      a(j, i) = std::conj(a(i, j));
    }
  // Throughout the sweeps v a v^dagger equals the starting matrix up to rounding, so once a is
  // diagonal the columns of v are its eigenvectors.
  square_matrix v = square_matrix::identity(n);
  double whole = 0.0;
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) whole += std::norm(a(i, j));
  const double target = 1e-34 * whole;  // (1e-17)^2 of the squared norm
  int sweep = 0;
  // Strictly greater, so a zero matrix, whose target is 0, skips the loop and keeps the identity
  // as its vectors. Later rotations can refill entries zeroed earlier, hence repeated sweeps.
  while (off_diagonal_norm2(a) > target) {
    if (++sweep > 100) throw std::runtime_error("eigen_decomposition: the Jacobi rotations did not converge");
    for (std::int32_t p = 0; p < n; ++p)
      for (std::int32_t q = p + 1; q < n; ++q) {
        const double r = std::abs(a(p, q));
        // An entry already zero needs no rotation, and its phase e would divide by zero.
        if (r == 0.0) continue;
        // G = diag phase on q times a real rotation: (G^dagger A G)_pq = 0 with
        //   G_pp = c, G_pq = s, G_qp = -s e, G_qq = c e,  e = conj(a_pq)/|a_pq|.
        const complex e = std::conj(a(p, q)) / r;
        const double theta = (a(q, q).real() - a(p, p).real()) / (2.0 * r);
        // The smaller root of t^2 + 2 theta t - 1 = 0, so |t| <= 1 and the rotation is at most 45
        // degrees. For [[0, 1], [1, 0]], theta = 0 gives t = 1, and the diagonal becomes -1, 1.
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        const complex gpp = c, gpq = s, gqp = -s * e, gqq = c * e;
        for (std::int32_t k = 0; k < n; ++k) {  // A G, V G
          const complex akp = a(k, p), akq = a(k, q);
          a(k, p) = akp * gpp + akq * gqp;
          a(k, q) = akp * gpq + akq * gqq;
          const complex vkp = v(k, p), vkq = v(k, q);
          v(k, p) = vkp * gpp + vkq * gqp;
          v(k, q) = vkp * gpq + vkq * gqq;
        }
        for (std::int32_t k = 0; k < n; ++k) {  // G^dagger (A G)
          const complex apk = a(p, k), aqk = a(q, k);
          a(p, k) = std::conj(gpp) * apk + std::conj(gqp) * aqk;
          a(q, k) = std::conj(gpq) * apk + std::conj(gqq) * aqk;
        }
        // Rounding leaves small residues here; clearing them keeps the pair exactly zero and the
        // diagonal real, as theta and the sort read only real parts.
        a(p, q) = 0.0;
        a(q, p) = 0.0;
        a(p, p) = a(p, p).real();
        a(q, q) = a(q, q).real();
      }
  }
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int32_t x, std::int32_t y) { return a(x, x).real() < a(y, y).real(); });
  hermitian_eigen r;
  r.vectors = square_matrix(n);
  for (std::int32_t k = 0; k < n; ++k) {
    r.values.push_back(a(order[k], order[k]).real());
    // Columns move with their eigenvalues through the same order, keeping each pair matched.
    for (std::int32_t i = 0; i < n; ++i) r.vectors(i, k) = v(i, order[k]);
  }
  return r;
}

square_matrix raising_part(const square_matrix& hamiltonian, const square_matrix& dipole) {
  const std::int32_t n = hamiltonian.size();
  if (dipole.size() != n)
    throw std::invalid_argument("the dipole operator is " + std::to_string(dipole.size()) + " x " +
                                std::to_string(dipole.size()) + " but the Hamiltonian is " + std::to_string(n) +
                                " x " + std::to_string(n));
  const hermitian_eigen h = eigen_decomposition(hamiltonian);
  double scale = 0.0;
  for (const double e : h.values) scale = std::max(scale, std::abs(e));
  // Relative to the largest |energy|: levels at -0.5 and 0.5 give 5e-11. If all energies are zero
  // the tolerance is 0, and the strict comparison below still rejects every pair.
  const double tolerance = degenerate_tolerance * scale;
  // mu in the eigenbasis: V^dagger mu V; keep the entries (j, i) with e_j > e_i.
  const square_matrix m = adjoint(h.vectors) * dipole * h.vectors;
  square_matrix up(n);
  bool any = false;
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      if (h.values[j] - h.values[i] > tolerance && m(j, i) != complex(0.0)) {
        up(j, i) = m(j, i);
        any = true;
      }
  if (!any)
    throw std::invalid_argument("the dipole operator has no part between levels of different energies: "
                                "a pulse would leave the system as it is");
  return h.vectors * up * adjoint(h.vectors);
}

// Adding the conjugate transpose makes g Hermitian, so its eigenvalues are real and U is unitary
// up to rounding. With raising + raising^dagger = sigma_x, phase 0 and angle 180, the eigenvalues
// -1 and 1 give factors i and -i, so U = -i sigma_x.
square_matrix nlevel_pulse_rotation(const square_matrix& raising, double angle_degrees, double phase_degrees) {
  const std::int32_t n = raising.size();
  const auto [cp, sp] = cos_sin_degrees(phase_degrees);
  const complex down_phase(cp, -sp);  // e^(-i phi)
  square_matrix g(n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j)
      g(i, j) = down_phase * raising(i, j) + std::conj(down_phase * raising(j, i));
  const hermitian_eigen w = eigen_decomposition(g);
  // U = W diag(exp(-i theta/2 lambda_k)) W^dagger.
  square_matrix scaled = w.vectors;
  for (std::int32_t k = 0; k < n; ++k) {
    const auto [c, s] = cos_sin_degrees(angle_degrees / 2.0 * w.values[k]);
    // Scaling column k by its factor forms W diag(...) without a full matrix product.
    for (std::int32_t i = 0; i < n; ++i) scaled(i, k) *= complex(c, -s);
  }
  return scaled * adjoint(w.vectors);
}

void rotate_elements(const square_matrix& U, double* data, std::size_t elements) {
  const std::int32_t n = U.size();
  const std::size_t doubles = 2 * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  const square_matrix U_dagger = adjoint(U);
  square_matrix x(n);
  for (std::size_t e = 0; e < elements; ++e) {
    double* d = data + e * doubles;
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = 0; j < n; ++j) {
        const std::size_t at = 2 * (static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j));
        x(i, j) = {d[at], d[at + 1]};
      }
    // The element has been copied out whole before any of it is overwritten, which the in-place
    // update needs, since each result entry depends on the entire element.
    const square_matrix y = U * x * U_dagger;
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t j = 0; j < n; ++j) {
        const std::size_t at = 2 * (static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j));
        d[at] = y(i, j).real();
        d[at + 1] = y(i, j).imag();
      }
  }
}

}  // namespace model
