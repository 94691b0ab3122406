// Speed of the right-hand side and of the integrator: the reference against
// the fast engine, measured side by side in one run.
//
//   engine_bench                      all benchmarks, then the ratios
//   engine_bench --benchmark_filter=Kernel
//
// The whole-run benchmark runs the program (fast engine) once in a scratch
// folder with its console sent to a file there.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <memory>
#include <random>

#include "scratch_run.hpp"
#include "driver/run.hpp"
#include "evolution/Liouville.hpp"
#include "fastengine/rk4_kernel.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/rk4_propagator_ref.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using test_support::relaxed_looking_state;

// The program's hierarchy, built once (its two count records go to stdout
// before the benchmark table).
const test_support::built_hierarchy& hierarchy_of_the_program() {
  static const test_support::built_hierarchy* h = test_support::build(model::fixed_parameters{}).release();
  return *h;
}

// One evaluation of the right-hand side over all elements, one thread.
void KernelReference(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const auto& h = hierarchy_of_the_program();
  const std::int32_t n = h.table.n_regular;
  const evolution::hierarchy_state x = relaxed_looking_state(n);
  evolution::hierarchy_state out(n);
  double ops[96];
  evolution::load_rhs_operators(h.ops, ops);
  for (auto _ : st) {
    for (std::int32_t e = 0; e <= n; ++e)
      evolution::liouville_element(ops, h.table, x.reals(), e, out.reals() + 8 * (e + 1));
    benchmark::ClobberMemory();
  }
  st.counters["ns_per_element"] = benchmark::Counter(
      static_cast<double>(n + 1) * st.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void kernel_fast(benchmark::State& st, fastengine::instruction_set set) {
  evolution::set_flush_to_zero_mode();
  const auto& h = hierarchy_of_the_program();
  const std::int32_t n = h.table.n_regular;
  const fastengine::kernel_tables t = fastengine::make_kernel_tables(h.system());
  const fastengine::kernel k = fastengine::make_kernel(t, set);
  const evolution::hierarchy_state s = relaxed_looking_state(n);
  textout::array<double> x(s.slot_count() * 8), out(s.slot_count() * 8);
  fastengine::to_split(s, x.data());
  for (auto _ : st) {
    k.derivative(t, 0, n + 1, x.data(), out.data());
    benchmark::ClobberMemory();
  }
  st.counters["ns_per_element"] = benchmark::Counter(
      static_cast<double>(n + 1) * st.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void KernelFastGeneric(benchmark::State& st) { kernel_fast(st, fastengine::instruction_set::generic); }
void KernelFastAvx2(benchmark::State& st) {
  if (!fastengine::cpu_has_avx2()) {
    st.SkipWithError("no AVX2 on this processor");
    return;
  }
  kernel_fast(st, fastengine::instruction_set::avx2);
}

int threads_of(const benchmark::State& st) {
  return st.range(0) == 0 ? omp_get_max_threads() : static_cast<int>(st.range(0));
}

// One Runge-Kutta step of the whole hierarchy: rk4_step as the program
// states it (a parallel region per right-hand side, work arrays per step).
void StepReference(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const auto& h = hierarchy_of_the_program();
  evolution::hierarchy_state y = relaxed_looking_state(h.table.n_regular);
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads_of(st));
  evolution::rk4_propagator_ref plain(h.system());
  std::int32_t count = 0;
  for (auto _ : st) plain.advance(y, 1, count);
  omp_set_num_threads(saved);
  st.counters["threads"] = threads_of(st);
}

// Passes of 100 steps, as between two decay samples; the time is per step.
void time_passes(benchmark::State& st, fastengine::rk4_propagator& fast, evolution::hierarchy_state& y) {
  std::int32_t count = 0;
  for (auto _ : st) fast.advance(y, 100, count);
  st.counters["threads"] = threads_of(st);
  st.counters["takeovers"] = static_cast<double>(fast.takeovers()) / st.iterations();
  st.counters["us_per_step"] = benchmark::Counter(
      100.0 * st.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The fast engine with a fixed team.
void StepFast(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const auto& h = hierarchy_of_the_program();
  evolution::hierarchy_state y = relaxed_looking_state(h.table.n_regular);
  fastengine::rk4_propagator fast(h.system(), threads_of(st));
  time_passes(st, fast, y);
}

// The same with other settings: threads, tiles per thread, takeover
// patience in tiles (negative: no takeovers), early fetch (1) or not (0).
void StepFastSettings(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const auto& h = hierarchy_of_the_program();
  evolution::hierarchy_state y = relaxed_looking_state(h.table.n_regular);
  fastengine::engine_options o;
  o.tiles_per_thread = static_cast<int>(st.range(1));
  o.takeover = st.range(2) < 0 ? teamsync::takeover_rule::never()
                              : teamsync::takeover_rule{std::chrono::microseconds(1),
                                                        static_cast<double>(st.range(2))};
  o.fetch_early = st.range(3) != 0;
  fastengine::rk4_propagator fast(h.system(), threads_of(st),
                                   fastengine::best_instruction_set(), o);
  time_passes(st, fast, y);
}

// The engine as the program runs it: the team size of every chunk chosen
// by the tuner, up to all threads.  Runs of 1000 steps.
template <class engine>
void step_tuned(benchmark::State& st) {
  evolution::set_flush_to_zero_mode();
  const auto& h = hierarchy_of_the_program();
  evolution::hierarchy_state y = relaxed_looking_state(h.table.n_regular);
  engine fast(h.system());
  std::int32_t count = 0;
  for (auto _ : st) fast.advance(y, 1000, count);
  st.counters["us_per_step"] = benchmark::Counter(
      1000.0 * st.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void StepFastTuned(benchmark::State& st) { step_tuned<fastengine::rk4_propagator>(st); }

// What the fast engine's step would cost if no data had to cross between
// cores: the same team, blocks and stage kernel, but every thread works on
// private copies of the five buffers and never waits for another.  (The
// results are not those of a step, since each thread sees its neighbours'
// slots frozen; only the time means something.)  The exchange of
// neighbour slots and the waits between stages can only add to this.
void StepFastUnshared(benchmark::State& st) {
  const auto& h = hierarchy_of_the_program();
  const std::int32_t n = h.table.n_regular;
  const fastengine::kernel_tables t = fastengine::make_kernel_tables(h.system());
  const fastengine::kernel k =
      fastengine::make_kernel(t, fastengine::best_instruction_set());
  const int team = threads_of(st);
  const fastengine::tiling tiles = fastengine::make_tiling(t, team, fastengine::engine_options{}.tiles_per_thread);
  const evolution::hierarchy_state s = relaxed_looking_state(n);
  const std::size_t doubles = s.slot_count() * 8;
  std::vector<textout::array<double>> own;
  for (int i = 0; i < 5 * team; ++i) {
    own.emplace_back(doubles);
    fastengine::to_split(s, own.back().data());
  }
  for (auto _ : st) {
#pragma omp parallel num_threads(team)
    {
      evolution::set_flush_to_zero_mode();
      const int me = omp_get_thread_num();
      if (omp_get_num_threads() == team) {
        textout::array<double>* b = own.data() + 5 * me;
        const fastengine::stage_buffers mine{b[0].data(), b[1].data(), b[2].data(),
                                                  b[3].data(), b[4].data()};
        const std::vector<int>& order = tiles.graph.order[static_cast<std::size_t>(me)];
        for (int step = 0; step < 100; ++step)
          for (int stage = 1; stage <= 4; ++stage)
            for (const int tile : order) k.stage(t, stage, tiles.plans[static_cast<std::size_t>(tile)], mine);
      }
    }
  }
  st.counters["threads"] = team;
  st.counters["us_per_step"] = benchmark::Counter(
      100.0 * st.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole program with the fast engine, from set-up to the last file.
void WholeRun(benchmark::State& st) {
  bench::in_scratch(st, "engine_bench_run", [] { driver::run(); });
}

// Collects the times of the runs so that the ratios can be printed after
// the table.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
      const auto c = r.counters.find("ns_per_element");
      if (c != r.counters.end()) per_element[r.benchmark_name()] = c->second.value * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> per_element;  // ns
};

void print_ratios(const ratio_reporter& r) {
  const auto get = [](const std::map<std::string, double>& m, const std::string& k) {
    const auto i = m.find(k);
    return i == m.end() ? 0.0 : i->second;
  };
  const int cores = omp_get_num_procs();
  std::printf("\nRatios (this run, %d cores, %d threads by default):\n", cores,
              omp_get_max_threads());
  const double ref = get(r.per_element, "KernelReference");
  const double fast = get(r.per_element, fastengine::cpu_has_avx2() ? "KernelFastAvx2"
                                                                          : "KernelFastGeneric");
  if (ref > 0 && fast > 0)
    std::printf("  element kernel, one thread:   reference / fast = %.2f  (%.1f ns / %.1f ns)\n",
                ref / fast, ref, fast);
  for (const char* arg : {"1", "2", "0"}) {
    const double a = get(r.seconds, std::string("StepReference/") + arg + "/real_time");
    const double b = get(r.seconds, std::string("StepFast/") + arg + "/real_time") / 100.0;
    if (a > 0 && b > 0)
      std::printf("  one step, %s threads:  reference / fast = %.1f  (%.1f us / %.1f us)\n",
                  std::string(arg) == "0" ? "all" : arg, a / b, a * 1e6, b * 1e6);
  }
  const double reference_step = get(r.seconds, "StepReference/0/real_time");
  const double unshared = get(r.seconds, "StepFastUnshared/0/real_time") / 100.0;
  if (reference_step > 0 && unshared > 0)
    std::printf("  one step, all threads, no data exchanged (a ceiling):  reference / fast = "
                "%.1f  (%.1f us / %.1f us)\n",
                reference_step / unshared, reference_step * 1e6, unshared * 1e6);
  const double step_all = get(r.seconds, "StepFast/0/real_time") / 100.0;
  if (step_all > 0 && unshared > 0)
    std::printf("  one step, all threads, against no data exchanged:  fast / ceiling = %.2f"
                "  (%.1f us / %.1f us)\n",
                step_all / unshared, step_all * 1e6, unshared * 1e6);
  const double ideal = fast * 1e-9 * 3060.0 * 804800.0 / cores;
  const double run = get(r.seconds, "WholeRun/iterations:1/real_time");
  if (run > 0 && fast > 0)
    std::printf("  whole run: %.2f s = %.2f x (fast kernel x 3060 x 804800 / %d cores = %.2f s)\n",
                run, run / ideal, cores, ideal);
  if (unshared > 0 && fast > 0)
    std::printf("  201200 steps with no data exchanged (a ceiling): %.2f s = %.2f x the ideal (%.2f s)\n",
                unshared * 201200.0, unshared * 201200.0 / ideal, ideal);
}

}  // namespace

BENCHMARK(KernelReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(KernelFastGeneric)->Unit(benchmark::kMicrosecond);
BENCHMARK(KernelFastAvx2)->Unit(benchmark::kMicrosecond);
BENCHMARK(StepReference)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StepFast)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StepFastSettings)
    ->ArgsProduct({{0}, {1, 2, 4}, {-1, 2}, {1}})
    ->Args({0, 1, 2, 0})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(StepFastTuned)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StepFastUnshared)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(WholeRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
