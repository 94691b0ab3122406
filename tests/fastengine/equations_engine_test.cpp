#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "evolution/equations_propagator_ref.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/general_equations.hpp"
#include "fastengine/equations_propagator.hpp"
#include "tests/fastengine/engine_fixture.hpp"
#include "model/bath.hpp"

namespace {

using evolution::hierarchy_state;
using model::complex;

// A state after a pulse-like start: populations, a coherence, and small
// values in every auxiliary element.
hierarchy_state start_state(std::int32_t n) {
  hierarchy_state s(n);
  s(1, 0) = 0.3;
  s(4, 0) = 0.7;
  s(2, 0) = {0.2, -0.4};
  s(3, 0) = {0.2, 0.4};
  for (std::int32_t e = 1; e <= n; ++e)
    for (int k = 1; k <= 4; ++k) s(k, e) = {1e-3 / (e + k), -1e-3 / (e + 2 * k)};
  return s;
}

// Populations only, with negative zeros in the coherences: under a bath on
// sigma_z the coherences stay exactly zero, and the signs of those zeros
// are part of the result.
hierarchy_state populations_state(std::int32_t n) {
  hierarchy_state s(n);
  s(1, 0) = 0.6;
  s(4, 0) = 0.4;
  s(2, 0) = {-0.0, 0.0};
  s(3, 0) = {0.0, -0.0};
  for (std::int32_t e = 1; e <= n; ++e) {
    s(1, e) = {1e-3 / e, -0.0};
    s(4, e) = {-1e-3 / e, 0.0};
    s(2, e) = {-0.0, -0.0};
  }
  return s;
}

// The number of doubles whose bits differ.
std::int64_t bits_differing(const hierarchy_state& a, const hierarchy_state& b) {
  std::int64_t differ = 0;
  for (std::uint64_t q = 0; q < a.slot_count() * 8; ++q)
    if (std::bit_cast<std::uint64_t>(a.reals()[q]) != std::bit_cast<std::uint64_t>(b.reals()[q])) ++differ;
  return differ;
}

// The fast engine for general baths gives the plain propagator's state
// bit for bit, on one and on three threads and on the team sizes its tuner
// chooses, with the baseline kernel and
// (where the processor has it) the AVX2 kernel, over more than one chunk, for
// several bath combinations: with operators whose real or imaginary part
// is zero and without, and from a state whose exact zeros, signs included,
// must survive.
TEST(EquationsEngine, SameValuesAsThePlainPropagator) {
  struct engine_case {
    const char* name;
    std::vector<model::bath_terms> baths;
    std::int32_t nmax;
    hierarchy_state (*start)(std::int32_t) = start_state;
  };
  const std::vector<engine_case> cases = {
      {"program's bath", {model::bath_exponents(model::program_bath(model::fixed_parameters{}), 3.0)}, 6},
      {"dephasing bath, populations only",
       {model::bath_exponents(model::drude_bath({0.0, 0.0, 0.5}, 0.1, 0.4, 2, model::bath_decomposition::matsubara, false), 2.0)},
       5,
       populations_state},
      {"sigma_y bath with its correction (every operator complex)",
       {model::bath_exponents(model::drude_bath({0.0, 0.6, 0.3}, 0.1, 0.4, 1, model::bath_decomposition::pade, true), 2.0)},
       5},
      {"two baths",
       {model::bath_exponents(model::drude_bath({0.0, 0.0, 0.5}, 0.1, 0.4, 2, model::bath_decomposition::pade, true), 2.0),
        model::bath_exponents(model::underdamped_bath({0.7, 0.1, 0.0}, 0.3, 0.1, 1.0, 1), 2.0)},
       4},
      {"exponents", {model::bath_exponents(model::exponent_bath({1.0, 0.0, 0.2}, {0.1, complex(0.05, 0.01)}, {0.5, complex(1.0, 2.0)}, {-0.05}, {0.5}), 2.0)}, 5},
      // More terms and baths than the kernels built for given numbers of
      // them: the kernel for any number.
      {"three baths, nine terms",
       {model::bath_exponents(model::drude_bath({0.0, 0.0, 0.5}, 0.1, 0.4, 3, model::bath_decomposition::matsubara, true), 2.0),
        model::bath_exponents(model::underdamped_bath({0.7, 0.0, 0.0}, 0.3, 0.1, 1.0, 1), 2.0),
        model::bath_exponents(model::drude_bath({0.0, 0.4, 0.1}, 0.05, 0.3, 1, model::bath_decomposition::pade, false), 2.0)},
       3},
  };
  evolution::set_flush_to_zero_mode();
  for (const engine_case& c : cases) {
    const evolution::general_equations eq(1.0, c.baths, c.nmax);
    const std::int32_t n = eq.n_regular();
    hierarchy_state reference = c.start(n);
    std::int32_t steps_ref = 0;
    evolution::equations_propagator_ref(eq, 0.01).advance(reference, 130, steps_ref);
    for (const auto set : fastengine_test::instruction_sets())
    for (const int threads : {1, 3, 0}) {  // 0: team sizes chosen by the tuner, chunk by chunk
      hierarchy_state fast = c.start(n);
      std::int32_t steps = 0;
      fastengine::equations_propagator engine(eq, 0.01, threads, 1, set);  // every thread offered takes part
      engine.advance(fast, 70, steps);
      engine.advance(fast, 60, steps);
      EXPECT_EQ(steps, steps_ref);
      EXPECT_EQ(bits_differing(fast, reference), 0)
          << c.name << ", threads " << threads << (set == fastengine::instruction_set::avx2 ? ", AVX2" : ", baseline");
    }
  }
}

}  // namespace
