// What the fast engine's tests share: the hierarchies they run on, the
// instruction sets of this processor and their test states.
#pragma once

#include <cstdint>
#include <vector>

#include "fastengine/fast_kernel.hpp"
#include "../evolution/hierarchy_fixture.hpp"

namespace fastengine_test {

struct shape {
  std::int32_t Jmax, nmax;
};
// The program's hierarchy, no Matsubara terms, a shallow one, and ones with
// fewer elements than most machines have threads.
inline const shape shapes[] = {{3, 15}, {0, 6}, {3, 2}, {1, 2}, {2, 1}};

inline std::vector<fastengine::instruction_set> instruction_sets() {
  std::vector<fastengine::instruction_set> s{fastengine::instruction_set::generic};
  if (fastengine::cpu_has_avx2()) s.push_back(fastengine::instruction_set::avx2);
  return s;
}

// Tiny components too, so that flushing subnormal results to zero matters.
inline evolution::hierarchy_state test_state(std::int32_t n_regular, unsigned seed) {
  evolution::hierarchy_state s = evolution_test::random_state(n_regular, seed);
  for (std::int32_t e = 0; e <= n_regular; e += 7) s(3, e) = {1e-300, -3e-305};
  return s;
}

}  // namespace fastengine_test
