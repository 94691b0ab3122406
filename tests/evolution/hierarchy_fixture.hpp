// Small and full hierarchies built by the program's own set-up code, and
// random states on them.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/parameters.hpp"
#include "model/setup.hpp"

namespace evolution_test {

struct built_hierarchy {
  model::model_parameters params;
  model::liouville_operators ops;
  hierarchy::hierarchy_table table;

  evolution::hierarchy_system system() const { return {params, ops, table}; }
};

// The set-up of the program for the given depth and number of Matsubara
// terms (all other parameters fixed); nothing is printed except the two
// hierarchy counts.
inline std::unique_ptr<built_hierarchy> build(std::int32_t Jmax, std::int32_t nmax) {
  auto h = std::make_unique<built_hierarchy>();
  h->params.Jmax = Jmax;
  h->params.nmax = nmax;
  model::derive_constants(h->params);
  h->ops = model::build_operators(h->params);
  h->table = hierarchy::build_hierarchy(h->params, hierarchy::count_hierarchy(Jmax, nmax));
  return h;
}

// Every regular slot filled with values of varied magnitude and sign;
// slot -1 stays zero.
inline evolution::hierarchy_state random_state(std::int32_t n_regular, unsigned seed) {
  evolution::hierarchy_state s(n_regular);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 2);
  for (std::int32_t e = 0; e <= n_regular; ++e)
    for (int k = 1; k <= 4; ++k)
      s(k, e) = {std::ldexp(mantissa(gen), exponent(gen)), std::ldexp(mantissa(gen), exponent(gen))};
  return s;
}

inline bool same_values(const evolution::hierarchy_state& a, const evolution::hierarchy_state& b) {
  if (a.slot_count() != b.slot_count()) return false;
  for (std::uint64_t q = 0; q < a.slot_count() * 8; ++q)
    if (!(a.reals()[q] == b.reals()[q])) return false;
  return true;
}

}  // namespace evolution_test
