/*
 * Builds the time derivative of a hierarchy state one element at a time with whole-matrix
 * arithmetic. The constructor validates the system and turns its baths into a link table;
 * afterwards both are only read. derivative() follows those links to neighbouring elements of the
 * input state, and evaluate() repeats this for elements 0 to n_regular.
 */
#include "evolution/nlevel_equations_ref.hpp"

#include <stdexcept>
#include <string>

namespace evolution {

namespace {

using model::square_matrix;
using complex = std::complex<double>;

std::vector<model::bath_terms> terms_of(const model::nlevel_system& system) {
  std::vector<model::bath_terms> terms;
  for (const model::system_bath& b : system.baths) {
    model::bath_terms t;
    t.exponents = b.exponents;
    t.correction = b.correction;
    terms.push_back(t);
  }
  return terms;
}

const model::nlevel_system& checked(const model::nlevel_system& system) {
  model::check_system(system);
  return system;
}

}  // namespace

// system_ is declared before table_ and so is initialised first: the check has passed before
// terms_of() reads the baths.
nlevel_equations_ref::nlevel_equations_ref(const model::nlevel_system& system, std::int32_t nmax)
    : system_(checked(system)), table_(hierarchy::build_general_hierarchy(terms_of(system_), nmax)) {}

square_matrix nlevel_equations_ref::derivative(const nlevel_state& state, std::int32_t e) const {
  const complex minus_i(0.0, -1.0);
  const complex i_unit(0.0, 1.0);
  const square_matrix rho = state.matrix(e);
  const square_matrix& H = system_.hamiltonian;
  const auto B = static_cast<std::int32_t>(system_.baths.size());
  const std::int32_t K = table_.term_count();

  // -i [H, rho_e]
  square_matrix d = minus_i * model::commutator(H, rho);
  // - sum_b delta_b [Q_b, [Q_b, rho_e]]
  for (std::int32_t b = 0; b < B; ++b) {
    const model::system_bath& bath = system_.baths[static_cast<std::size_t>(b)];
    // An exact zero correction would add nothing, so the two nested commutators are skipped.
    if (bath.correction == 0.0) continue;
    const square_matrix& Q = bath.coupling;
    d = d - complex(bath.correction, 0.0) * model::commutator(Q, model::commutator(Q, rho));
  }
  // - (sum_k n_k nu_k) rho_e
  d = d - table_.damping(e) * rho;
  // + sum_k n_k (-i) (c_real_k [Q, rho_(e-1_k)] + i c_imag_k {Q, rho_(e-1_k)})
  for (std::int32_t k = 0; k < K; ++k) {
    // A negative link means there is no such neighbour; it must be tested before m is used as an
    // element number.
    const std::int32_t m = table_.minus_link(k, e);
    if (m < 0) continue;
    const hierarchy::general_term& term = table_.terms[static_cast<std::size_t>(k)];
    const square_matrix& Q = system_.baths[static_cast<std::size_t>(term.bath)].coupling;
    const square_matrix lower = state.matrix(m);
    // The weight is this element's own index for term k, not the neighbour's: with n_k = 2 the
    // neighbour has 1 and its contribution counts twice.
    const double n = static_cast<double>(table_.index(k, e));
    const square_matrix inner = term.exponent.c_real * model::commutator(Q, lower) +
                                (i_unit * term.exponent.c_imag) * model::anticommutator(Q, lower);
    d = d + complex(n, 0.0) * (minus_i * inner);
  }
  // + sum_b (-i) [Q_b, sum_{k of b} rho_(e+1_k)]
  for (std::int32_t b = 0; b < B; ++b) {
    // The commutator is linear, so summing the bath's upper neighbours first needs one commutator
    // per bath instead of one per term.
    square_matrix upper(levels());
    bool any = false;
    for (std::int32_t k = 0; k < K; ++k) {
      if (table_.terms[static_cast<std::size_t>(k)].bath != b) continue;
      const std::int32_t p = table_.plus_link(k, e);
      if (p < 0) continue;
      upper = upper + state.matrix(p);
      any = true;
    }
    if (!any) continue;
    d = d + minus_i * model::commutator(system_.baths[static_cast<std::size_t>(b)].coupling, upper);
  }
  return d;
}

void nlevel_equations_ref::evaluate(const nlevel_state& in, nlevel_state& out) const {
  // set_matrix() checks only the level count, so the element range has to be matched here before
  // any element is addressed.
  if (in.levels() != levels() || in.n_regular() != n_regular() || out.levels() != levels() ||
      out.n_regular() != n_regular())
    throw std::invalid_argument("a state of " + std::to_string(in.levels()) + " levels and elements up to " +
                                std::to_string(in.n_regular()) + " for a hierarchy of " + std::to_string(levels()) +
                                " levels and elements up to " + std::to_string(n_regular()));
  // in and out must be different states: derivative() reads neighbours of e from in, and writing
  // in place would feed it elements already replaced.
  for (std::int32_t e = 0; e <= n_regular(); ++e) out.set_matrix(e, derivative(in, e));
}

}  // namespace evolution
