// Speed of general baths.
//
//   bath_bench                                      all of it
//   bath_bench --benchmark_filter=Step              the program's bath: exact engine against the
//                                                   general engine, on one thread and on all
//
// - ExactStep / GeneralStep: one Runge-Kutta step of the program's hierarchy
//   (3060 elements), by the program's fast engine and by the general fast
//   engine on the program's bath given as a general bath (the same
//   hierarchy, the same numbering), on 1, 2, 4, 8 and omp_get_max_threads()
//   threads offered.  The general engine takes fewer threads than offered
//   for a small hierarchy (equations_propagator::min_cost_per_thread);
//   GeneralStepWholeTeam makes it take all of them.  ExactStepTuned /
//   GeneralStepTuned: each engine with its team size chosen per chunk by
//   its tuner, as runs and studies use them (threads = 0).
// - TwoBathSteadyState: the direct equilibrium of a two-bath hierarchy
//   (a Drude bath on sigma_z and an underdamped bath on sigma_x, 5 terms,
//   nmax 15: 11628 elements), generator assembly included.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>

#include "direct/generator.hpp"
#include "direct/solve.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/general_equations.hpp"
#include "fastengine/equations_propagator.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "model/bath.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

const test_support::built_hierarchy& program() {
  static const test_support::built_hierarchy* h = test_support::build(model::fixed_parameters{}).release();
  return *h;
}

const evolution::general_equations& program_as_general_bath() {
  static const evolution::general_equations* eq = [] {
    const auto& p = program().params;
    return new evolution::general_equations(p.omega_0, {model::bath_exponents(model::program_bath(p), p.beta_hbar)},
                                            p.nmax);
  }();
  return *eq;
}

constexpr std::int32_t steps = 100;

void report(benchmark::State& st) {
  st.counters["ms_per_step"] = benchmark::Counter(static_cast<double>(steps) * st.iterations() / 1000.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["threads"] = static_cast<double>(st.range(0));
  st.counters["cores"] = static_cast<double>(omp_get_num_procs());
}

void exact_step(benchmark::State& st, int threads) {
  evolution::set_flush_to_zero_mode();
  const auto& h = program();
  evolution::hierarchy_state s = test_support::relaxed_looking_state(h.table.n_regular);
  fastengine::rk4_propagator engine(h.system(), threads);
  std::int32_t count = 0;
  for (auto _ : st) engine.advance(s, steps, count);
  report(st);
}

void general_step(benchmark::State& st, int threads, std::int64_t min_cost) {
  evolution::set_flush_to_zero_mode();
  const auto& eq = program_as_general_bath();
  evolution::hierarchy_state s = test_support::relaxed_looking_state(eq.n_regular());
  fastengine::equations_propagator engine(eq, program().params.ST, threads, min_cost);
  std::int32_t count = 0;
  for (auto _ : st) engine.advance(s, steps, count);
  report(st);
}

void ExactStep(benchmark::State& st) { exact_step(st, static_cast<int>(st.range(0))); }
void ExactStepTuned(benchmark::State& st) { exact_step(st, 0); }
void GeneralStep(benchmark::State& st) {
  general_step(st, static_cast<int>(st.range(0)), fastengine::equations_propagator::min_cost_per_thread);
}
void GeneralStepWholeTeam(benchmark::State& st) { general_step(st, static_cast<int>(st.range(0)), 1); }
void GeneralStepTuned(benchmark::State& st) {
  general_step(st, 0, fastengine::equations_propagator::min_cost_per_thread);
}

void TwoBathSteadyState(benchmark::State& st) {
  const double beta = 3.0;
  const evolution::general_equations eq(
      1.0,
      {model::bath_exponents(model::drude_bath({0.0, 0.0, 0.5}, 0.05, 0.1, 1, model::bath_decomposition::pade, true), beta),
       model::bath_exponents(model::underdamped_bath({1.0, 0.0, 0.0}, 0.2, 0.1, 1.0, 1), beta)},
      15);
  for (auto _ : st) {
    const evolution::hierarchy_state rho = direct::steady_state(direct::assemble_generator(eq));
    benchmark::DoNotOptimize(rho(1, 0));
  }
  st.counters["elements"] = static_cast<double>(eq.n_regular() + 1);
  st.counters["cores"] = static_cast<double>(omp_get_num_procs());
  st.counters["omp_threads"] = static_cast<double>(omp_get_max_threads());
}

void thread_counts(benchmark::internal::Benchmark* b) {
  for (const int t : {1, 2, 4, 8})
    if (t < omp_get_max_threads()) b->Arg(t);
  b->Arg(omp_get_max_threads());
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(ExactStep)->Apply(thread_counts);
BENCHMARK(GeneralStep)->Apply(thread_counts);
BENCHMARK(GeneralStepWholeTeam)->Apply(thread_counts);
// (the argument: the threads the tuners may use)
BENCHMARK(ExactStepTuned)->Arg(omp_get_max_threads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GeneralStepTuned)->Arg(omp_get_max_threads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TwoBathSteadyState)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
