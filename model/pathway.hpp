// Coherence pathways of a pulse.  The Liouville components of an element,
// (X11, X12, X21, X22), carry the coherence orders q = 0, +1, -1, 0 (the
// order of E_ij is (s_i - s_j)/2 with s_1 = +1, s_2 = -1).  A rotation about
// z by phi, R(phi) = exp(-i phi sigma_z / 2), multiplies the order-q part of
// X by e^(-i q phi), and the pulse of phase phi is the pulse of phase 0 seen
// through it: U(theta, phi) = R(phi) U(theta, 0) R(phi)^dagger.  Hence
//
//   U(theta, phi) X U(theta, phi)^dagger = sum_dp e^(-i dp phi) P_dp(X),
//   P_dp(X) = sum over q' - q = dp of  Pi_q' [U(theta, 0) Pi_q(X) U(theta, 0)^dagger],
//
// Pi_q the projection on order q and dp = -2..2.  As a 4x4 matrix P_dp keeps
// the entries (r, c) of the phase-0 pulse's superoperator with
// q(r) - q(c) = dp and is zero elsewhere; the five parts sum to the pulse.
#pragma once

#include "model/pulse.hpp"
#include "model/superoperator.hpp"

namespace model {

// The coherence order of Liouville component k (1..4).
int coherence_order(int component);

// The pulse X -> right(left(X)) as one 4x4 matrix (right * left).
superoperator pulse_superoperator(const pulse_superoperators& maps);

// P_dp of the pulse of this angle (dp in -2..2; zero outside).  The phase-0
// pulse is taken from pulse_maps, so that (90, 0) uses the program's matrices.
superoperator pulse_pathway(const liouville_operators& ops, double angle_degrees, int order_change);

}  // namespace model
