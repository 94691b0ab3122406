// The hierarchy's equations for general baths: H = (omega_0/2) sigma_z and
// every bath b on its own coupling Q_b, each with the exponential terms of
// its correlation function (model/bath_terms.hpp).  For element e with
// indices n_k:
//
//   d x_e/dt = S x_e - damping(e) x_e
//              + sum_k n_k D_k x_(e - 1_k)
//              + sum_b U_b [sum_{k of b} x_(e + 1_k)]
//
//   S   = -i [H, .] - sum_b delta_b [Q_b, [Q_b, .]]   (the correction, if any)
//   D_k = -i (c_real_k [Q_b, .] + i c_imag_k {Q_b, .})
//   U_b = -i [Q_b, .]
//   damping(e) = sum_k n_k nu_k
//
// A term with a real c_real and no c_imag (a Matsubara or Pade term) has
// D_k = c_real_k U_b: its down neighbour joins the bath's sum with the
// weight n_k c_real_k instead of taking a product of its own, as the
// program's Matsubara terms do.
//
// derivative() evaluates, per component, in this order: S x_e; minus the
// damping times x_e; plus n_k (D_k x_(e - 1_k)) for the other terms with a
// down neighbour, in term order; then per bath, the sum W of, term by term,
// the up neighbour x_(e + 1_k) and the weighted down neighbour
// (n_k c_real_k) x_(e - 1_k) of a folded term, and plus (U_b W).  It is the
// plain reference that the fast engine follows value for value.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "evolution/hierarchy_equations.hpp"
#include "evolution/matvec_component.hpp"
#include "hierarchy/general_hierarchy.hpp"
#include "model/bath_terms.hpp"

namespace evolution {

// A 4x4 complex superoperator as 32 doubles, column by column, (re, im).
using packed_superoperator = std::array<double, 32>;
packed_superoperator pack(const model::superoperator& S);

class general_equations final : public hierarchy_equations {
 public:
  general_equations(double omega_0, const std::vector<model::bath_terms>& baths, std::int32_t nmax);

  std::int32_t n_regular() const override { return table_.n_regular; }
  void derivative(const double* state, std::int32_t e, double* out) const override;
  std::complex<double> damping(std::int32_t e) const override { return table_.damping(e); }
  void blocks(std::int32_t e, std::vector<coupling_block>& out) const override;

  const hierarchy::general_hierarchy& table() const { return table_; }
  std::int32_t bath_count() const { return static_cast<std::int32_t>(up_.size()); }
  const double* self_operator() const { return self_.data(); }
  const double* down_operator(std::int32_t k) const { return down_[static_cast<std::size_t>(k)].data(); }
  const double* up_operator(std::int32_t b) const { return up_[static_cast<std::size_t>(b)].data(); }
  // The terms of bath b are first_term(b) .. first_term(b + 1) - 1.
  std::int32_t first_term(std::int32_t b) const { return first_term_[static_cast<std::size_t>(b)]; }
  // Whether term k's down neighbour joins its bath's sum (D_k = c U_b, c real),
  // and that c.
  bool folded(std::int32_t k) const { return folded_[static_cast<std::size_t>(k)] != 0; }
  double folded_weight(std::int32_t k) const { return table_.terms[static_cast<std::size_t>(k)].exponent.c_real.real(); }

 private:
  hierarchy::general_hierarchy table_;
  model::superoperator self_m_;
  std::vector<model::superoperator> down_m_, up_m_;
  packed_superoperator self_;
  std::vector<packed_superoperator> down_, up_;
  std::vector<std::int32_t> first_term_;
  std::vector<char> folded_;
};

}  // namespace evolution
