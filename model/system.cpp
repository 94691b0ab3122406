/*
 * Checks a system of N levels with its baths, and assembles such systems from simpler
 * descriptions. The check goes through the Hamiltonian and then each bath in turn, and throws
 * system_error at the first problem with a key naming the place and a message showing the value.
 * The builders make a coupling matrix, join it to a bath's terms and collect the results. They do
 * not run the check themselves, so a caller who wants it must call check_system on the finished
 * system.
 */
#include "model/system.hpp"

#include <cmath>

namespace model {

namespace {

// Converts 0-based indices to the 1-based form users see: (0, 1) of "hamiltonian" becomes
// "hamiltonian[1][2]".
std::string entry_name(const std::string& matrix, std::int32_t i, std::int32_t j) {
  return matrix + "[" + std::to_string(i + 1) + "][" + std::to_string(j + 1) + "]";
}

bool finite(std::complex<double> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

}  // namespace

void check_hermitian(const square_matrix& a, const std::string& matrix, const std::string& what) {
  const std::int32_t n = a.size();
  // The whole matrix is tested for finite entries first, since an infinite entry would make the
  // tolerance below infinite and let any finite mismatch pass.
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j)
      if (!finite(a(i, j)))
        throw system_error(entry_name(matrix, i, j), entry_name(matrix, i, j) + " = " + complex_text(a(i, j)) +
                                                         " is not a finite number");
  // The tolerance scales with the largest entry, so the verdict does not depend on the units. A
  // zero matrix gives tolerance 0 and passes, as 0 <= 0.
  const double tolerance = hermitian_tolerance * a.largest_magnitude();
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = i; j < n; ++j) {
      // Starting j at i visits each mirrored pair once. On the diagonal the difference is twice
      // the imaginary part, so this also tests that the entry is real.
      if (std::abs(a(i, j) - std::conj(a(j, i))) <= tolerance) continue;
      const std::string key = entry_name(matrix, i, j);
      if (i == j)
        throw system_error(key, key + " = " + complex_text(a(i, j)) + " is not real: " + what + " is not Hermitian");
      throw system_error(key, key + " = " + complex_text(a(i, j)) + " but " + entry_name(matrix, j, i) + " = " +
                                  complex_text(a(j, i)) + ": " + what + " is not Hermitian");
    }
}

void check_system(const nlevel_system& system) {
  const std::int32_t n = system.levels();
  if (n < 1)
    throw system_error("hamiltonian", "the Hamiltonian has " + std::to_string(n) +
                                          " rows: a system needs at least one level");
  check_hermitian(system.hamiltonian, "hamiltonian", "the Hamiltonian");
  // A system without baths passes, as does a bath without exponents.
  for (std::size_t b = 0; b < system.baths.size(); ++b) {
    const system_bath& bath = system.baths[b];
    const std::string number = std::to_string(b + 1);
    const std::string prefix = "bath" + number;
    const std::string what = "bath " + number + "'s coupling";
    // Sizes are compared before the entries, so a wrongly sized coupling is reported as such.
    if (bath.coupling.size() != n)
      throw system_error(prefix + ".coupling", what + " is " + std::to_string(bath.coupling.size()) + " x " +
                                                   std::to_string(bath.coupling.size()) + " but the Hamiltonian is " +
                                                   std::to_string(n) + " x " + std::to_string(n));
    check_hermitian(bath.coupling, prefix + ".coupling", what);
    // An exact comparison, reliable only after check_hermitian has excluded NaN, which
    // largest_magnitude skips.
    if (bath.coupling.largest_magnitude() == 0.0) throw system_error(prefix + ".coupling", what + " is zero");
    if (!std::isfinite(bath.correction))
      throw system_error(prefix + ".correction", "bath " + number + "'s correction " +
                                                     complex_text(bath.correction) + " is not a finite number");
    for (std::size_t k = 0; k < bath.exponents.size(); ++k) {
      const bath_exponent& x = bath.exponents[k];
      const std::string key = prefix + ".term" + std::to_string(k + 1);
      const std::string term = "bath " + number + "'s term " + std::to_string(k + 1);
      if (!finite(x.nu) || !finite(x.c_real) || !finite(x.c_imag))
        throw system_error(key, term + " (nu = " + complex_text(x.nu) + ", c_real = " + complex_text(x.c_real) +
                                    ", c_imag = " + complex_text(x.c_imag) + ") is not finite");
      // The real part must be strictly positive: 0.5 + 2i passes, while 2i throws.
      if (!(x.nu.real() > 0.0))
        throw system_error(key, term + "'s rate nu = " + complex_text(x.nu) + " has no positive real part");
    }
  }
}

square_matrix site_projector(std::int32_t n, std::int32_t site) {
  // Sites count from 1. With n below 1 no site is valid, so this throws before a matrix is made.
  if (site < 1 || site > n)
    throw system_error("site", "site " + std::to_string(site) + " is not one of the " + std::to_string(n) +
                                   " sites (1 .. " + std::to_string(n) + ")");
  square_matrix p(n);
  // Site 2 of 3 sets entry (1, 1), the middle of the diagonal.
  p(site - 1, site - 1) = 1.0;
  return p;
}

// The coupling held in terms is not read; Q takes its place. The values are positional and must
// follow the member order of system_bath.
system_bath on_coupling(const square_matrix& Q, const bath_terms& terms) {
  return {Q, terms.exponents, terms.correction};
}

std::vector<system_bath> each_site(std::int32_t n, const bath_terms& terms) {
  std::vector<system_bath> baths;
  // Every site gets a separate bath with the same terms; only the projector differs.
  for (std::int32_t m = 1; m <= n; ++m) baths.push_back(on_coupling(site_projector(n, m), terms));
  return baths;
}

// Forms x sigma_x + y sigma_y + z sigma_z, Hermitian for real components. For example, x = 1, y =
// 0, z = 0.5 gives diagonal 0.5, -0.5 and off-diagonal entries 1.
square_matrix pauli_matrix(const pauli_coupling& q) {
  square_matrix Q(2);
  Q(0, 0) = {q.z, 0.0};
  Q(1, 1) = {-q.z, 0.0};
  Q(0, 1) = {q.x, -q.y};
  Q(1, 0) = {q.x, q.y};
  return Q;
}

nlevel_system two_level_system(double omega_0, const std::vector<bath_terms>& baths) {
  nlevel_system s;
  s.hamiltonian = square_matrix(2);
  // The levels lie symmetrically about zero, omega_0 apart: omega_0 = 1 gives 0.5 and -0.5.
  s.hamiltonian(0, 0) = omega_0 / 2.0;
  s.hamiltonian(1, 1) = -omega_0 / 2.0;
  // Here each bath's own Pauli components supply its coupling matrix, and the baths keep the order
  // of the input.
  for (const bath_terms& b : baths) s.baths.push_back(on_coupling(pauli_matrix(b.coupling), b));
  return s;
}

}  // namespace model
