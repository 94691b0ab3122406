// What a study point's parts cost, by hierarchy size, on one thread: a
// Runge-Kutta step of the fast engine, the steady-state solve (every point
// with the direct solves runs one: a steady-state point for its equilibrium,
// a relaxation point for its distance from it), and one frequency of the
// resolvent spectrum.  At the end, the power laws t = a E^b (E the number of
// elements) fitted to them by least squares in log-log, the figures that
// heom_study's time estimate uses (study/schedule.cpp).
//
//   point_cost_bench                                   every size
//   point_cost_bench --benchmark_filter='/(4|15)$'     two of them
//
// Run it on a quiet machine and give `uptime` with its figures: the parts
// are timed one after another, not side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "direct/solve.hpp"
#include "driver/run.hpp"
#include "evolution/fpmode.hpp"
#include "fastengine/engines.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"

namespace {

struct built {
  model::model_parameters params;
  model::liouville_operators ops;
  hierarchy::hierarchy_table table;
  evolution::hierarchy_system system() const { return {params, ops, table}; }
};

// The program's set-up with depth nmax (its count records go to stdout).
const built& hierarchy_of_depth(std::int32_t nmax) {
  static std::map<std::int32_t, std::unique_ptr<built>> cache;
  auto& slot = cache[nmax];
  if (!slot) {
    slot = std::make_unique<built>();
    slot->params.nmax = nmax;
    model::derive_constants(slot->params);
    slot->ops = model::build_operators(slot->params);
    slot->table = hierarchy::build_hierarchy(slot->params,
                                             hierarchy::count_hierarchy(slot->params.Jmax, nmax));
  }
  return *slot;
}

struct measured {
  double elements = 0;
  double step = 0, solve = 0, frequency = 0;  // seconds
};
std::map<std::int64_t, measured> results;  // by nmax
std::map<int, double> team_seconds;         // resolvent of nmax 12 by threads

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void EngineStep(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(static_cast<std::int32_t>(st.range(0)));
  driver::run_states states = driver::allocate_states(h.table.n_regular);
  const auto stepper = fastengine::engine(fastengine::program_engine).make(h.system(), 1);
  std::int32_t count = 0;
  stepper->advance(states.relax_state, 100, count);  // warm up
  const std::int32_t steps = 500;
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    stepper->advance(states.relax_state, steps, count);
    total += seconds_since(t0);
  }
  measured& m = results[st.range(0)];
  m.elements = h.table.n_regular + 1.0;
  m.step = total / static_cast<double>(st.iterations()) / steps;
  st.counters["s_per_element_stage"] = m.step / (4 * m.elements);
}

void SteadyState(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(static_cast<std::int32_t>(st.range(0)));
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    evolution::hierarchy_state rho = direct::steady_state(h.system());
    benchmark::DoNotOptimize(rho.reals());
    total += seconds_since(t0);
  }
  results[st.range(0)].solve = total / static_cast<double>(st.iterations());
}

// 32 frequencies across the line (two groups of the solver), one thread,
// from the state just after the pulse, as a point computes them.
void Resolvent(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(static_cast<std::int32_t>(st.range(0)));
  const evolution::hierarchy_state rho = direct::steady_state(h.system());
  evolution::hierarchy_state pulsed(h.table.n_regular);
  driver::apply_pulse(h.ops, rho, pulsed);
  std::vector<double> omegas;
  for (int m = 0; m < 32; ++m) omegas.push_back(0.2 + 2.8 * m / 31.0);
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    auto F = direct::resolvent_spectrum(h.system(), pulsed, omegas, 1);
    benchmark::DoNotOptimize(F.data());
    total += seconds_since(t0);
  }
  results[st.range(0)].frequency = total / static_cast<double>(st.iterations()) / 32.0;
}

// The same at 128 frequencies (8 groups) on nmax 12 with 1, 2, 4 and 8
// threads: how the groups share a team.
void ResolventTeam(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const built& h = hierarchy_of_depth(12);
  const evolution::hierarchy_state rho = direct::steady_state(h.system());
  evolution::hierarchy_state pulsed(h.table.n_regular);
  driver::apply_pulse(h.ops, rho, pulsed);
  std::vector<double> omegas;
  for (int m = 0; m < 128; ++m) omegas.push_back(0.2 + 2.8 * m / 127.0);
  const int threads = static_cast<int>(st.range(0));
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    auto F = direct::resolvent_spectrum(h.system(), pulsed, omegas, threads);
    benchmark::DoNotOptimize(F.data());
    total += seconds_since(t0);
  }
  team_seconds[threads] = total / static_cast<double>(st.iterations());
}

// Least squares of log t = log a + b log E.
void fit(const char* what, double measured::*field) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [nmax, m] : results) {
    if (!(m.*field > 0)) continue;
    const double x = std::log(m.elements), y = std::log(m.*field);
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  if (n < 2) return;
  const double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  const double a = std::exp((sy - b * sx) / n);
  std::printf("%-28s t = %.4g E^%.3f\n", what, a, b);
  for (const auto& [nmax, m] : results)
    if (m.*field > 0)
      std::printf("    nmax %2lld, %7.0f elements: measured %.4g s, fit %.4g s (%.2f)\n",
                  static_cast<long long>(nmax), m.elements, m.*field, a * std::pow(m.elements, b),
                  m.*field / (a * std::pow(m.elements, b)));
}

}  // namespace

BENCHMARK(EngineStep)->DenseRange(4, 12, 2)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SteadyState)->DenseRange(4, 12, 2)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Resolvent)->DenseRange(4, 12, 2)->Arg(15)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ResolventTeam)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\none thread; E = elements of the hierarchy\n");
  fit("engine step", &measured::step);
  fit("steady-state solve", &measured::solve);
  fit("resolvent, one frequency", &measured::frequency);
  if (team_seconds.count(1))
    for (const auto& [threads, t] : team_seconds)
      std::printf("resolvent of nmax 12 at 128 frequencies, %d threads: %.3f s, speed-up %.2f\n", threads, t,
                  team_seconds[1] / t);
  return 0;
}
