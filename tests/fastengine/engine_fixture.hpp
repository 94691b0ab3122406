// What the tests of the tiled engine share: the hierarchies they run on,
// the instruction sets of this processor, their test states, and the names
// of the engines that are to match the reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fastengine/engines.hpp"
#include "fastengine/rk4_kernel.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace fastengine_test {

struct shape {
  std::int32_t Jmax, nmax;
};
// The program's hierarchy, no Matsubara terms, a shallow one, and ones with
// fewer elements than most machines have threads.
inline const shape shapes[] = {{3, 15}, {0, 6}, {3, 2}, {1, 2}, {2, 1}};

// "Jmax3_nmax15", for the names of parameterised tests.
inline std::string shape_name(const shape& s) {
  return "Jmax" + std::to_string(s.Jmax) + "_nmax" + std::to_string(s.nmax);
}

inline std::vector<fastengine::instruction_set> instruction_sets() {
  std::vector<fastengine::instruction_set> s{fastengine::instruction_set::generic};
  if (fastengine::cpu_has_avx2()) s.push_back(fastengine::instruction_set::avx2);
  return s;
}

// Every exact engine of the registry but the reference, which they must
// match.
inline std::vector<std::string> engines_to_check() {
  std::vector<std::string> names;
  for (const fastengine::engine_entry& e : fastengine::engines())
    if (e.name != "rk4_ref" && e.exact) names.push_back(e.name);
  return names;
}

// The reference that the engines are compared with, on one thread.  Its
// values do not depend on the team (the tests of evolution/ check that),
// and one thread keeps it from stalling on a busy machine: the reference
// meets its whole team at a barrier after every right-hand side, and a team
// of every processor beside other work spent 250 ms a step there, one
// thread 1.2 ms (program's hierarchy, load average 45 on 15 processors).
inline std::unique_ptr<evolution::propagator> reference_engine(const evolution::hierarchy_system& system) {
  return fastengine::engine("rk4_ref").make(system, 1);
}

// Tiny components too, so that flushing subnormal results to zero matters.
inline evolution::hierarchy_state test_state(std::int32_t n_regular, unsigned seed) {
  evolution::hierarchy_state s = test_support::random_state(n_regular, seed);
  for (std::int32_t e = 0; e <= n_regular; e += 7) s(3, e) = {1e-300, -3e-305};
  return s;
}

}  // namespace fastengine_test
