#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "evolution/equations_propagator_ref.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/general_equations.hpp"
#include "fastengine/equations_kernel.hpp"
#include "fastengine/equations_propagator.hpp"
#include "tests/fastengine/engine_fixture.hpp"
#include "model/bath.hpp"
#include "textout/array.hpp"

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

// States whose values are zeros of either sign (kind 0), mostly zeros with
// some small and large values (kind 1), or those with infinities and NaNs
// (kind 2).  Where the kernel leaves out the products by the up operators'
// zero real parts, the sign of a zero result and a NaN could differ from
// the reference's; the kernel must find those elements and form them in
// full.
hierarchy_state zero_heavy_state(std::int32_t n, std::mt19937_64& gen, int kind) {
  std::uniform_int_distribution<int> pick(0, kind == 0 ? 1 : (kind == 1 ? 7 : 9));
  const double values[] = {0.0, -0.0, 0.0, -0.0, 0.25, -0.5, 1e-3, -2e-3,
                           std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
  hierarchy_state s(n);
  for (std::int32_t e = 0; e <= n; ++e)
    for (int k = 1; k <= 4; ++k) {
      const double re = values[pick(gen)], im = values[pick(gen)];
      s(k, e) = {re, im};
    }
  return s;
}

// The same double, bit for bit, or both NaN (whose bits the order of a
// product's operands decides, which the compiler may swap).
bool same_value(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The element kernel's derivative (stage 1 keeps it) is the plain one's
// bit for bit, element by element, for both builds, from states full of
// zeros of either sign, and from states with infinities and NaNs (any NaN
// for a NaN): for
// baths on real couplings, whose up products the kernel forms without
// their zero real parts, and for one on sigma_y, whose it forms in full.
TEST(EquationsEngine, DerivativeMatchesThePlainOneOnZerosOfEitherSign) {
  struct kernel_case {
    const char* name;
    std::vector<model::bath_terms> baths;
    int up_kind;
  };
  const std::vector<kernel_case> cases = {
      {"program's bath", {model::bath_exponents(model::program_bath(model::fixed_parameters{}), 3.0)},
       fastengine::imaginary_operator},
      {"dephasing bath",
       {model::bath_exponents(model::drude_bath({0.0, 0.0, 0.5}, 0.1, 0.4, 1, model::bath_decomposition::matsubara, false), 2.0)},
       fastengine::imaginary_operator},
      {"two baths on real couplings",
       {model::bath_exponents(model::drude_bath({0.0, 0.0, -0.5}, 0.1, 0.4, 1, model::bath_decomposition::pade, true), 2.0),
        model::bath_exponents(model::underdamped_bath({0.7, 0.0, 0.0}, 0.3, 0.1, 1.0, 1), 2.0)},
       fastengine::imaginary_operator},
      {"sigma_y bath",
       {model::bath_exponents(model::drude_bath({0.0, 0.6, 0.3}, 0.1, 0.4, 1, model::bath_decomposition::pade, true), 2.0)},
       fastengine::complex_operator},
  };
  evolution::set_flush_to_zero_mode();
  std::mt19937_64 gen(7);
  for (const kernel_case& c : cases) {
    const evolution::general_equations eq(1.0, c.baths, 3);
    const std::int32_t n = eq.n_regular();
    const fastengine::equations_kernel_tables tables = fastengine::make_equations_kernel_tables(eq, 0.01);
    EXPECT_EQ(tables.up_kind, c.up_kind) << c.name;
    const fastengine::prefetch_plan plan = fastengine::make_prefetch_plan(tables.link_view(), 0, n + 1, 0, n + 1);
    for (const auto set : fastengine_test::instruction_sets()) {
      const fastengine::equations_stage_function stage = fastengine::equations_stage(tables, set);
      std::int64_t differing = 0;
      for (int trial = 0; trial < 900; ++trial) {
        const hierarchy_state x = zero_heavy_state(n, gen, trial % 3);
        std::vector<textout::array<double>> buffers;  // aligned as the kernel's loads need
        for (int k = 0; k < 5; ++k) {
          buffers.emplace_back(x.slot_count() * 8);
          buffers.back().fill(0.0);
        }
        fastengine::to_split(x, buffers[0].data());
        const fastengine::stage_buffers b{buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data(),
                                          buffers[4].data()};
        stage(tables, 1, plan, b);
        for (std::int32_t e = 0; e <= n; ++e) {
          double plain[8];
          eq.derivative(x.reals(), e, plain);
          const double* fast = b.k1 + 8 * (e + 1);
          for (int i = 0; i < 4; ++i)
            differing += !same_value(fast[i], plain[2 * i]) + !same_value(fast[4 + i], plain[2 * i + 1]);
        }
      }
      EXPECT_EQ(differing, 0) << c.name << (set == fastengine::instruction_set::avx2 ? ", AVX2" : ", baseline");
    }
  }
}

}  // namespace
