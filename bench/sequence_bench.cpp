// What the sequence machinery costs: on the program's hierarchy, the same
// number of Runge-Kutta steps (6400 after a one-step relaxation) as
//   Fid       the sequence fid (pulse, a record of 64 samples every 100 steps),
//   HahnEcho  the sequence hahn_echo (pulse, 3200 steps, pulse, a record of
//             32 samples every 100 steps),
//   ByHand    the run's stages called one by one, as the run did before it
//             became a sequence: relaxation, pi/2 pulse, the sampling loop,
//             the transform.
// Each runs in a scratch folder with its console sent to a file there; the
// ratios to ByHand (fastest repetition of each) follow the table, with the
// machine's core count.
//
//   sequence_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scratch_run.hpp"
#include "driver/fft.hpp"
#include "driver/run.hpp"
#include "driver/sequence.hpp"
#include "evolution/thread_limit.hpp"
#include "fastengine/engines.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace {

namespace fs = std::filesystem;

driver::run_lengths lengths() {
  driver::run_lengths l;
  l.relaxation_samples = 1;
  l.steps_per_relaxation_sample = 1;
  l.fid_points = 64;
  l.steps_per_fid_point = 100;
  return l;
}

void Fid(benchmark::State& st) {
  bench::in_scratch(st, "sequence_bench", [] { driver::run_sequence(driver::fid_sequence(lengths()), fastengine::program_engine, {}, lengths()); });
}

void HahnEcho(benchmark::State& st) {
  const driver::pulse_sequence echo =
      driver::preset_sequence("hahn_echo", {.tau = 3200, .samples = 32, .every = 100});
  bench::in_scratch(st, "sequence_bench", [&] { driver::run_sequence(echo, fastengine::program_engine, {}, lengths()); });
}

void ByHand(benchmark::State& st) {
  bench::in_scratch(st, "sequence_bench", [] {
    const driver::run_lengths l = lengths();
    const auto m = driver::set_up({});
    driver::run_states s = driver::allocate_states(m->table.n_regular);
    evolution::limit_team_to_creatable_threads();
    const evolution::hierarchy_system system = m->system();
    const auto stepper = fastengine::engine(fastengine::program_engine).make(system);
    std::int32_t step_count = 0;
    driver::relaxation_run(s.relax_state, step_count, *stepper, m->model.params.ST, l);
    driver::apply_pulse(m->model.ops, s.relax_state, s.fid_state);
    std::vector<double> signal(2 * static_cast<std::size_t>(l.fid_points));
    const textout::field_list sample_line("(1(F9.1), 2(F12.6))");
    textout::open_file(57, "FID.dat");
    for (std::int32_t k = 1; k <= l.fid_points; ++k) {
      stepper->advance(s.fid_state, l.steps_per_fid_point, step_count);
      signal[2 * (k - 1)] = s.fid_state(2, 0).real();
      signal[2 * (k - 1) + 1] = s.fid_state(2, 0).imag();
      textout::fixed_format_record(57, sample_line)
          .append(static_cast<double>(k))
          .append(signal[2 * (k - 1)])
          .append(signal[2 * (k - 1) + 1])
          .finish();
    }
    textout::close_file(57);
    driver::complex_fft(signal.data(), l.fid_points, +1);
  });
}

// Keeps every repetition's time of each benchmark for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      times[r.run_name.function_name].push_back(r.real_accumulated_time / static_cast<double>(r.iterations));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double fastest(const std::string& name) {
    const auto& t = times[name];
    return t.empty() ? 0.0 : *std::min_element(t.begin(), t.end());
  }
  double median(const std::string& name) {
    std::vector<double> t = times[name];
    if (t.empty()) return 0.0;
    std::sort(t.begin(), t.end());
    return t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> times;
};

}  // namespace

BENCHMARK(ByHand)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Fid)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HahnEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  textout::start_output();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%d cores, %d threads by default; 6401 steps of the program's hierarchy each:\n",
              omp_get_num_procs(), omp_get_max_threads());
  for (const char* name : {"Fid", "HahnEcho"}) {
    const double fastest = reporter.fastest(name), hand = reporter.fastest("ByHand");
    const double median = reporter.median(name), hand_median = reporter.median("ByHand");
    if (hand > 0 && fastest > 0)
      std::printf("  %-8s / ByHand: fastest %.3f (%.3f s / %.3f s), median %.3f (%.3f s / %.3f s)\n", name,
                  fastest / hand, fastest, hand, median / hand_median, median, hand_median);
  }
  benchmark::Shutdown();
  return 0;
}
