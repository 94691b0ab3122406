// Systems of two and three levels with several baths and term kinds, and
// random states on their hierarchies: what the N-level direct solves'
// tests run on.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "evolution/nlevel_state.hpp"
#include "model/bath.hpp"
#include "model/square_matrix.hpp"
#include "model/system.hpp"

namespace nlevel_cases {

using model::square_matrix;
using complex = std::complex<double>;

inline model::bath_terms drude_pade(double lambda, double gamma, std::int32_t terms, bool correction,
                                    double beta) {
  return model::bath_exponents(
      model::drude_bath({0.0, 0.0, 1.0}, lambda, gamma, terms, model::bath_decomposition::pade, correction), beta);
}

inline model::bath_terms underdamped(double lambda, double gamma, double omega, double beta) {
  return model::bath_exponents(model::underdamped_bath({0.0, 0.0, 1.0}, lambda, gamma, omega, 1), beta);
}

// A Hermitian 3 x 3 Hamiltonian with complex couplings.
inline square_matrix three_level_hamiltonian() {
  return square_matrix::from_rows({{0.6, {0.2, 0.1}, -0.15}, {{0.2, -0.1}, -0.1, {0.0, 0.25}}, {-0.15, {0.0, -0.25}, 1.1}});
}

// A full Hermitian coupling of three levels.
inline square_matrix full_coupling() {
  return square_matrix::from_rows({{0.0, {0.5, 0.5}, 0.2}, {{0.5, -0.5}, 1.0, 0.0}, {0.2, 0.0, -1.0}});
}

struct system_case {
  std::string name;
  model::nlevel_system system;
  std::int32_t nmax;
};

// N = 2 and N = 3 with Pade Drude baths (with and without the correction),
// underdamped baths (complex rates), explicit exponents, site projectors
// and full couplings.
inline std::vector<system_case> several_systems() {
  std::vector<system_case> cases;
  {
    const model::bath_terms a = drude_pade(0.1, 0.5, 2, true, 2.0);
    model::bath_terms b = underdamped(0.3, 0.2, 1.0, 2.0);
    b.coupling = {1.0, 0.0, 0.2};
    model::bath_terms c = a;
    c.coupling = {0.4, -0.3, 0.7};
    cases.push_back({"two levels: Pade Drude with its correction on x, y and z, underdamped on x and z",
                     model::two_level_system(1.0, {c, b}), 4});
  }
  {
    model::nlevel_system s;
    s.hamiltonian = three_level_hamiltonian();
    s.baths = model::each_site(3, drude_pade(0.05, 0.6, 1, false, 1.5));
    s.baths.push_back(model::on_coupling(full_coupling(), underdamped(0.2, 0.3, 0.8, 1.5)));
    cases.push_back({"three levels: Drude on each site, underdamped on a full coupling", s, 3});
  }
  {
    model::nlevel_system s;
    s.hamiltonian = three_level_hamiltonian();
    s.baths.push_back(model::on_coupling(model::site_projector(3, 2), drude_pade(0.1, 0.4, 2, true, 1.0)));
    s.baths.push_back(model::on_coupling(
        full_coupling(), model::bath_exponents(model::exponent_bath({0.0, 0.0, 1.0}, {{0.02, 0.01}, {0.02, -0.01}},
                                                                    {{0.8, 0.3}, {0.8, -0.3}}, {-0.01}, {0.5}),
                                               1.0)));
    cases.push_back({"three levels: Pade Drude with its correction on site 2, explicit exponents on a full coupling", s,
                     4});
  }
  return cases;
}

// Every double of every element of varied magnitude and sign.
inline evolution::nlevel_state random_state(std::int32_t levels, std::int32_t n_regular, unsigned seed) {
  evolution::nlevel_state s(levels, n_regular);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 2);
  for (std::size_t q = 0; q < s.size(); ++q) s.data()[q] = std::ldexp(mantissa(gen), exponent(gen));
  return s;
}

inline complex trace(const square_matrix& a) {
  complex t = 0.0;
  for (std::int32_t i = 0; i < a.size(); ++i) t += a(i, i);
  return t;
}

}  // namespace nlevel_cases
