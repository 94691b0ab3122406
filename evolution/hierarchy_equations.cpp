/*
 * Serves each element's equation in two forms that describe the same terms. derivative() evaluates
 * it directly from operators_, which the constructor fills once, while blocks() and damping() hand
 * the terms out as matrices and a scalar. evaluate_equations runs the first form over a whole
 * state.
 */
#include "evolution/hierarchy_equations.hpp"

namespace evolution {

namespace {

// -factor * S
model::superoperator scaled(const model::superoperator& S, double factor) {
  model::superoperator out;
  // The minus sign is folded in here, so callers pass positive factors: index 3 yields -3 Theta0.
  for (std::size_t q = 0; q < out.m.size(); ++q) out.m[q] = -factor * S.m[q];
  return out;
}

}  // namespace

program_equations::program_equations(const hierarchy_system& system) : system_(system) {
  load_rhs_operators(system.ops, operators_);
}

void program_equations::derivative(const double* state, std::int32_t e, double* out) const {
  liouville_element(operators_, system_.table, state, e, out);
}

std::complex<double> program_equations::damping(std::int32_t e) const {
  return {system_.table.decay_rate(e), 0.0};
}

void program_equations::blocks(std::int32_t e, std::vector<coupling_block>& out) const {
  const hierarchy::hierarchy_table& table = system_.table;
  const model::liouville_operators& ops = system_.ops;
  // -L_plus_SIGMA x_e
  out.push_back({e, scaled(ops.L_plus_SIGMA, 1.0)});
  // -n Theta0 x_(n-1)
  const std::int32_t down0 = table.minus_link(0, e);
  if (down0 >= 0) out.push_back({down0, scaled(ops.Theta0, table.index_table(0, e))});
  // -PHI [x_(n+1) + sum_k (x_(jk+1) + weight(k, e) x_(jk-1))]
  const std::int32_t up0 = table.plus_link(0, e);
  if (up0 >= 0) out.push_back({up0, scaled(ops.PHI, 1.0)});
  for (int k = 1; k <= table.Jmax; ++k) {
    const std::int32_t down = table.minus_link(k, e);
    const std::int32_t up = table.plus_link(k, e);
    if (down >= 0) out.push_back({down, scaled(ops.PHI, table.matsubara_weight(k, e))});
    if (up >= 0) out.push_back({up, scaled(ops.PHI, 1.0)});
  }
}

void evaluate_equations(const hierarchy_equations& equations, const hierarchy_state& state,
                        hierarchy_state& derivative) {
  // Clearing comes before state is read, so the two must be distinct objects; it also leaves slot
  // -1 zero, which the loop never writes.
  derivative.zero();
  const double* in = state.reals();
  double* out = derivative.reals();
  // Slot -1 fills the first eight doubles, so element 0 writes out[8..15].
  for (std::int32_t e = 0; e <= equations.n_regular(); ++e)
    equations.derivative(in, e, out + 8 * static_cast<std::int64_t>(e + 1));
}

}  // namespace evolution
