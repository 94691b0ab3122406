// The equilibrium by a direct solve against the relaxation of the same
// point, and the resolvent spectrum, on the program's hierarchy (nmax 15,
// 3060 elements) and on nmax 20 (8855 elements).
//
//   direct_bench                          everything, then the ratios
//   direct_bench --benchmark_filter=15    the program's hierarchy only
//
// The relaxation is the program's: 150 000 steps of the fast engine from
// the bare-spin populations, on all the threads OpenMP offers; so is the
// decay after the pulse (512 x 100 steps), which both kinds of point run.  The solves
// run on one thread; the resolvent spectrum on all threads.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <Eigen/SparseLU>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "direct/generator.hpp"
#include "direct/solve.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "evolution/fpmode.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using built = test_support::built_hierarchy;

// The program's set-up with depth nmax, built once per depth (its two count
// records go to stdout before the table).
const built& hierarchy_of_depth(std::int32_t nmax) {
  static std::map<std::int32_t, std::unique_ptr<built>> cache;
  auto& slot = cache[nmax];
  if (!slot) {
    model::fixed_parameters fixed;
    fixed.nmax = nmax;
    slot = test_support::build(fixed);
  }
  return *slot;
}

std::map<std::string, double> seconds;  // mean seconds per iteration, by benchmark

void record(benchmark::State& st, const std::string& name, double total) {
  seconds[name] = total / static_cast<double>(st.iterations());
  st.counters["threads"] = name.find("Relaxation") != std::string::npos ||
                                   name.find("Decay") != std::string::npos ||
                                   name.find("Resolvent") != std::string::npos
                               ? omp_get_max_threads()
                               : 1;
}

// Assembly of A and the steady-state solve, as a study point does it.
void SteadyState(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(static_cast<std::int32_t>(st.range(0)));
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    evolution::hierarchy_state rho = direct::steady_state(h.system());
    benchmark::DoNotOptimize(rho.reals());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  record(st, "SteadyState/" + std::to_string(st.range(0)), total);
}

// The same system by Eigen's sparse LU (COLAMD ordering): the reason the
// solves are iterative.
void SteadyStateSparseLU(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(static_cast<std::int32_t>(st.range(0)));
  const direct::sparse_matrix A = direct::assemble_generator(h.system());
  direct::sparse_matrix B = A;
  B.prune([](const Eigen::Index& row, const Eigen::Index&, const direct::complex&) { return row != 0; });
  B.insert(0, 0) = 1.0;
  B.insert(0, 3) = 1.0;
  B.makeCompressed();
  direct::vector rhs = direct::vector::Zero(B.rows());
  rhs[0] = 1.0;
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    Eigen::SparseLU<direct::sparse_matrix, Eigen::COLAMDOrdering<int>> lu(B);
    direct::vector x = lu.solve(rhs);
    benchmark::DoNotOptimize(x.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  record(st, "SteadyStateSparseLU/" + std::to_string(st.range(0)), total);
}

// The program's relaxation of the same point: 15 x 10000 steps.
void Relaxation(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(static_cast<std::int32_t>(st.range(0)));
  double total = 0;
  for (auto _ : st) {
    evolution::hierarchy_state state(h.table.n_regular);
    state(1, 0) = {0.04742587317756678, 0.0};
    state(4, 0) = {0.9525741268224333, 0.0};
    fastengine::rk4_propagator stepper(h.system());
    std::int32_t steps = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < 15; ++r) stepper.advance(state, 10000, steps);
    benchmark::DoNotOptimize(state.reals());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  record(st, "Relaxation/" + std::to_string(st.range(0)), total);
}

// The program's decay after the pulse: 512 x 100 steps, which a point runs
// after either equilibrium.
void Decay(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(static_cast<std::int32_t>(st.range(0)));
  const evolution::hierarchy_state rho = direct::steady_state(h.system());
  double total = 0;
  for (auto _ : st) {
    evolution::hierarchy_state state = direct::to_state(direct::to_vector(rho));
    fastengine::rk4_propagator stepper(h.system());
    std::int32_t steps = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 512; ++k) stepper.advance(state, 100, steps);
    benchmark::DoNotOptimize(state.reals());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  record(st, "Decay/" + std::to_string(st.range(0)), total);
}

// The resolvent at the 254 frequencies of the program's spectrum.
void Resolvent254(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(static_cast<std::int32_t>(st.range(0)));
  const evolution::hierarchy_state rho = direct::steady_state(h.system());
  std::vector<double> omegas;
  for (int m = 1; m <= 254; ++m) omegas.push_back(m * 6.283185307179586 / 512.0);
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    auto F = direct::resolvent_spectrum(h.system(), rho, omegas);
    benchmark::DoNotOptimize(F.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  record(st, "Resolvent254/" + std::to_string(st.range(0)), total);
}

}  // namespace

BENCHMARK(SteadyState)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SteadyStateSparseLU)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Relaxation)->Arg(15)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Decay)->Arg(15)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Resolvent254)->Arg(15)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nthreads: relaxation and resolvent %d, solves 1\n", omp_get_max_threads());
  for (const char* depth : {"15", "20"}) {
    const std::string d = depth;
    const auto s = seconds.find("SteadyState/" + d);
    const auto r = seconds.find("Relaxation/" + d);
    if (s != seconds.end() && r != seconds.end())
      std::printf("nmax %s: steady state %.3f s, relaxation %.3f s, relaxation / steady state = %.1f\n",
                  depth, s->second, r->second, r->second / s->second);
    const auto decay = seconds.find("Decay/" + d);
    if (s != seconds.end() && r != seconds.end() && decay != seconds.end())
      std::printf("nmax %s: a point (equilibrium + decay of %.3f s): steady state / relaxation = %.3f\n",
                  depth, decay->second, (s->second + decay->second) / (r->second + decay->second));
    if (s != seconds.end() && r != seconds.end()) {
      // The same with the decay costed at the relaxation's time per step (the
      // same engine on the same hierarchy), which is less exposed to a
      // machine whose load changes between the two measurements.
      const double decay_at_relaxation_speed = r->second * (512.0 * 100.0) / 150000.0;
      std::printf("nmax %s: a point, decay at the relaxation's speed per step: steady state / relaxation = %.3f\n",
                  depth, (s->second + decay_at_relaxation_speed) / (r->second + decay_at_relaxation_speed));
    }
    const auto lu = seconds.find("SteadyStateSparseLU/" + d);
    if (s != seconds.end() && lu != seconds.end())
      std::printf("nmax %s: sparse LU %.3f s, sparse LU / iterative = %.1f\n", depth, lu->second,
                  lu->second / s->second);
  }
  return 0;
}
