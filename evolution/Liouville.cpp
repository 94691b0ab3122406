/*
 * Evaluates the time derivative of every hierarchy element from the element itself and its linked
 * neighbours. LIOUVILLE flattens the three operators once per call, then lets the threads share
 * the elements, each computed by liouville_element. The elements only read the input state and
 * write separate slots of the output, so the loop needs no locking.
 */
#include "evolution/Liouville.hpp"

#include <omp.h>

#include "evolution/fpmode.hpp"
#include "evolution/matvec_component.hpp"

namespace evolution {

void load_rhs_operators(const model::liouville_operators& ops, double* out) {
  const model::superoperator* order[3] = {&ops.L_plus_SIGMA, &ops.Theta0, &ops.PHI};
  for (int s = 0; s < 3; ++s) {
    for (int q = 0; q < 16; ++q) {
      // Each operator takes 32 doubles: entry q = 3 of Theta0 (s = 1) lands at out[38] and
      // out[39].
      out[32 * s + 2 * q] = order[s]->m[q].real();
      out[32 * s + 2 * q + 1] = order[s]->m[q].imag();
    }
  }
}

void liouville_element(const double* operators, const hierarchy::hierarchy_table& table,
                       const double* state, std::int32_t e, double* out) {
  const double* L_plus_SIGMA = operators;
  const double* Theta0 = operators + 32;
  const double* PHI = operators + 64;
  const int Jmax = table.Jmax;
  // Slot s starts at double 8 (s + 1), so a link of -1 addresses the zero slot at the start of the
  // array and no branch is needed for a missing neighbour.
  auto slot = [state](std::int32_t s) { return state + 8 * static_cast<std::int64_t>(s + 1); };

  const double* v = slot(e);
  const double n = static_cast<double>(table.index_table(0, e));
  const double decay = table.decay_rate(e);

  double S[8];
  const double* up0 = slot(table.plus_link(0, e));
  for (int q = 0; q < 8; ++q) S[q] = up0[q];
  for (int k = 1; k <= Jmax; ++k) {
    const double weight = table.matsubara_weight(k, e);
    const double* down = slot(table.minus_link(k, e));
    const double* up = slot(table.plus_link(k, e));
    // The grouping fixes the rounding; regrouping the terms can change the last bits of the
    // result.
    for (int q = 0; q < 8; ++q) S[q] = (weight * down[q] + S[q]) + up[q];
  }
  const double* w = slot(table.minus_link(0, e));

  for (int i = 0; i < 4; ++i) {
    double lre, lim, tre, tim, pre, pim;
    matvec_component(L_plus_SIGMA, v, i, lre, lim);
    matvec_component(Theta0, w, i, tre, tim);
    matvec_component(PHI, S, i, pre, pim);
    // Subtracting from 0.0 is not the same as negating: for lre = 0.0 it gives +0.0, where -lre
    // would give -0.0.
    double dre = 0.0 - lre;
    double dim = 0.0 - lim;
    dre = dre - v[2 * i] * decay;
    dim = dim - v[2 * i + 1] * decay;
    dre = dre - tre * n;
    dim = dim - tim * n;
    dre = dre - pre;
    dim = dim - pim;
    out[2 * i] = dre;
    out[2 * i + 1] = dim;
  }
}

void LIOUVILLE(const hierarchy_system& system, const hierarchy_state& state,
               hierarchy_state& derivative) {
  // The loop below writes from slot 0 on, so this call is what clears slot -1.
  derivative.zero();
  double operators[96];
  load_rhs_operators(system.ops, operators);
  const hierarchy::hierarchy_table& table = system.table;
  const std::int32_t n_regular = table.n_regular;
  const double* in = state.reals();
  double* out = derivative.reals();

#pragma omp parallel
  {
    // The floating-point mode belongs to each thread, so it is set inside the parallel region.
    set_flush_to_zero_mode();
#pragma omp for schedule(static)
    for (std::int32_t e = 0; e <= n_regular; ++e) {
      liouville_element(operators, table, in, e, out + 8 * static_cast<std::int64_t>(e + 1));
    }
  }
}

}  // namespace evolution
