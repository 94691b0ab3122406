// Right-hand side of the hierarchy equations of motion:
//   d rho_e/dt = -L_plus_SIGMA rho_e - decay_rate(e) rho_e - n Theta0 rho_(n-1)
//                - PHI [rho_(n+1) + sum_k (rho_(jk+1) + matsubara_weight(k, e) rho_(jk-1))]
// where missing neighbours are the zero slot.
//
// This is the plain reference: one parallel loop over the elements per call,
// each element computed in exactly the written order of operations.  Every
// faster path of the program is tested against it.
#pragma once

#include "evolution/state.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/parameters.hpp"
#include "model/superoperator.hpp"

namespace evolution {

// What the right-hand side and the integrator read besides the state:
// read-only after set-up.  The parameters give the time step ST.
struct hierarchy_system {
  const model::model_parameters& params;
  const model::liouville_operators& ops;
  const hierarchy::hierarchy_table& table;
};

// derivative := d state/dt.  The two arrays must be distinct and have the
// shape of the hierarchy; slot -1 of the derivative is zero on return.
void LIOUVILLE(const hierarchy_system& system, const hierarchy_state& state,
               hierarchy_state& derivative);

// The derivative of one regular element e, written into out[0..7]
// (re, im of components 1..4), from the state's slots (8 doubles per slot,
// slot -1 first).  The operators are passed as their 48 complex entries in
// the order L_plus_SIGMA, Theta0, PHI, each column by column.
void liouville_element(const double* operators, const hierarchy::hierarchy_table& table,
                       const double* state, std::int32_t e, double* out);

// Copies the 48 operator entries into `out` (96 doubles) in the order that
// liouville_element reads them.
void load_rhs_operators(const model::liouville_operators& ops, double* out);

}  // namespace evolution
