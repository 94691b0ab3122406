// Hierarchies built by the program's own set-up code, and states on them:
// what the tests of the integrators, the direct solves and the benchmarks
// run on.
#pragma once

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/parameters.hpp"
#include "model/setup.hpp"

namespace test_support {

struct built_hierarchy {
  model::model_parameters params;
  model::liouville_operators ops;
  hierarchy::hierarchy_table table;

  evolution::hierarchy_system system() const { return {params, ops, table}; }
};

// The set-up of the program for the given parameters: the derived
// constants, the operators and the hierarchy.  Nothing is printed except
// the two hierarchy counts.  The result stays at its address (systems refer
// to its members).
inline std::unique_ptr<built_hierarchy> build(const model::fixed_parameters& fixed) {
  auto h = std::make_unique<built_hierarchy>();
  static_cast<model::fixed_parameters&>(h->params) = fixed;
  model::derive_constants(h->params);
  h->ops = model::build_operators(h->params);
  h->table = hierarchy::build_hierarchy(h->params, hierarchy::count_hierarchy(fixed.Jmax, fixed.nmax));
  return h;
}

// The program's parameters with another number of Matsubara terms and depth.
inline std::unique_ptr<built_hierarchy> build(std::int32_t Jmax, std::int32_t nmax) {
  model::fixed_parameters fixed;
  fixed.Jmax = Jmax;
  fixed.nmax = nmax;
  return build(fixed);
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

// Populations near the equilibrium and small random coherences and bath
// elements, the same for every call: a state like one on the way to
// equilibrium, for timings.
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

// The OpenMP default team size, set for the lifetime of the object and
// restored on every way out of a test.
class default_team_size {
 public:
  explicit default_team_size(int threads) : saved_(omp_get_max_threads()) {
    omp_set_num_threads(threads);
  }
  ~default_team_size() { omp_set_num_threads(saved_); }
  default_team_size(const default_team_size&) = delete;
  default_team_size& operator=(const default_team_size&) = delete;

 private:
  int saved_;
};

// Bit for bit the same values in every slot (a NaN equals nothing).
inline bool same_values(const evolution::hierarchy_state& a, const evolution::hierarchy_state& b) {
  if (a.slot_count() != b.slot_count()) return false;
  for (std::uint64_t q = 0; q < a.slot_count() * 8; ++q)
    if (!(a.reals()[q] == b.reals()[q])) return false;
  return true;
}

}  // namespace test_support
