// The hierarchy's equations for a system of N levels (model/system.hpp), in
// plain matrix form: the reference that a fast twin must follow.  The
// hierarchy is hierarchy::general_hierarchy over every term of every bath;
// for element e with indices n_k, term k belonging to bath b(k):
//
//   d rho_e/dt = -i [H, rho_e]
//                - sum_b delta_b [Q_b, [Q_b, rho_e]]
//                - (sum_k n_k nu_k) rho_e
//                + sum_k n_k (-i) (c_real_k [Q_b(k), rho_(e-1_k)] + i c_imag_k {Q_b(k), rho_(e-1_k)})
//                + sum_b (-i) [Q_b, sum_{k of b} rho_(e+1_k)]
//
// derivative() evaluates the five lines in this order, each from its
// matrices (commutators and anticommutators as products A B -/+ B A), the
// sums over baths and terms in their order; a neighbour beyond the
// hierarchy's edge is left out.  It is the convention of
// evolution::general_equations: for N = 2, H = (omega_0/2) sigma_z and
// Q_b = x sigma_x + y sigma_y + z sigma_z the two agree up to rounding.
#pragma once

#include <cstdint>
#include <vector>

#include "evolution/nlevel_state.hpp"
#include "hierarchy/general_hierarchy.hpp"
#include "model/square_matrix.hpp"
#include "model/system.hpp"

namespace evolution {

class nlevel_equations_ref {
 public:
  // Checks the system (model::system_error) and builds its hierarchy of
  // depth nmax (std::invalid_argument, std::length_error as
  // hierarchy::build_general_hierarchy).
  nlevel_equations_ref(const model::nlevel_system& system, std::int32_t nmax);

  std::int32_t levels() const { return system_.levels(); }
  std::int32_t n_regular() const { return table_.n_regular; }
  const hierarchy::general_hierarchy& table() const { return table_; }
  const model::nlevel_system& system() const { return system_; }

  // d rho_e/dt from `state` (of this hierarchy's levels and elements).
  model::square_matrix derivative(const nlevel_state& state, std::int32_t e) const;
  // Every element's derivative into `out` (of the same shape as `in`).
  void evaluate(const nlevel_state& in, nlevel_state& out) const;

 private:
  model::nlevel_system system_;
  hierarchy::general_hierarchy table_;
};

}  // namespace evolution
