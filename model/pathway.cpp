/*
 * Splits the phase-0 pulse by change of coherence order: pulse_superoperator folds the two maps
 * from pulse_maps into one matrix, and pulse_pathway masks that matrix by the orders of row and
 * column.
 */
#include "model/pathway.hpp"

namespace model {

int coherence_order(int component) {
  static constexpr int order[4] = {0, +1, -1, 0};
  return order[component - 1];
}

superoperator pulse_superoperator(const pulse_superoperators& maps) {
  superoperator S;
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) {
      double re = 0.0;
      double im = 0.0;
      for (int m = 1; m <= 4; ++m) {
        const complex& a = maps.right(r, m);
        const complex& b = maps.left(m, c);
        re = (re + a.real() * b.real()) - a.imag() * b.imag();
        im = (im + a.real() * b.imag()) + a.imag() * b.real();
      }
      S(r, c) = {re, im};
    }
  return S;
}

superoperator pulse_pathway(const liouville_operators& ops, double angle_degrees, int order_change) {
  const superoperator whole = pulse_superoperator(pulse_maps(ops, angle_degrees, 0.0));
  superoperator P;
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r)
      if (coherence_order(r) - coherence_order(c) == order_change) P(r, c) = whole(r, c);
  return P;
}

}  // namespace model
