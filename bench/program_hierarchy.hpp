// What the engine benchmarks share: the program's hierarchy and a state
// that looks like one on the way to equilibrium.
#pragma once

#include <cstdint>
#include <random>

#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"

namespace bench {

struct program_hierarchy {
  model::model_parameters params;
  model::liouville_operators ops;
  hierarchy::hierarchy_table table;
  evolution::hierarchy_system system() const { return {params, ops, table}; }
};

// Built with the program's parameters and the code the program runs.
inline void build(program_hierarchy& h) {
  model::derive_constants(h.params);
  h.ops = model::build_operators(h.params);
  h.table = hierarchy::build_hierarchy(h.params, hierarchy::count_hierarchy(h.params.Jmax, h.params.nmax));
}

// Populations near the equilibrium and small random coherences and bath
// elements, the same for every call.
inline evolution::hierarchy_state relaxed_looking_state(std::int32_t n_regular) {
  evolution::hierarchy_state s(n_regular);
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> u(-1e-3, 1e-3);
  for (std::int32_t e = 0; e <= n_regular; ++e)
    for (int k = 1; k <= 4; ++k) s(k, e) = {u(gen), u(gen)};
  s(1, 0) = {0.07, 0.0};
  s(4, 0) = {0.93, 0.0};
  return s;
}

}  // namespace bench
