// What a two-dimensional spectrum costs: 64 x 64 samples every 100 steps
// (every = 1.0), t2 = 0, zero-filled to 256, after a one-step relaxation,
// on the program's bath at nmax 10 (715 elements), with
//   Pathways     the rephasing and non-rephasing pathways, each propagated
//                once (one t1 evolution, 64 branches of t3): 2 x 64 x 6400 steps,
//   LiteralOne   one of the literal cycle's 64 phase triples, for scale
//                (the literal cycle propagates 64 of them: 32 times Pathways).
// Each runs in a scratch folder with its console in a file there; the table
// carries the threads of the team cap and the machine's core count.
//
//   two_d_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "scratch_run.hpp"
#include "driver/two_d.hpp"
#include "driver/pulse.hpp"
#include "evolution/thread_limit.hpp"
#include "fastengine/engines.hpp"
#include "model/pathway.hpp"

namespace {

namespace fs = std::filesystem;

driver::run_lengths lengths() {
  driver::run_lengths l;
  l.relaxation_samples = 1;
  l.steps_per_relaxation_sample = 1;
  return l;
}

model::fixed_parameters depth_10() {
  model::fixed_parameters p;
  p.nmax = 10;
  return p;
}

const driver::two_d_grid grid{.t1_points = 64, .t3_points = 64, .every = 100, .t2 = 0, .pad = 256};

void Pathways(benchmark::State& st) {
  bench::in_scratch(st, "two_d_bench", [] { benchmark::DoNotOptimize(driver::run_two_d(grid, fastengine::program_engine, depth_10(), lengths())); });
}

void LiteralOne(benchmark::State& st) {
  bench::in_scratch(st, "two_d_bench", [] {
    const auto m = driver::set_up(depth_10());
    driver::run_states s = driver::allocate_states(m->table.n_regular);
    evolution::limit_team_to_creatable_threads();
    const evolution::hierarchy_system system = m->system();
    const auto stepper = fastengine::engine(fastengine::program_engine).make(system);
    std::int32_t step_count = 0;
    driver::relaxation_run(s.relax_state, step_count, *stepper, m->model.params.ST, lengths());
    // One phase triple of the cycle, (0, 0, 0): the same propagation as a
    // pathway with the whole pulse at every pulse.
    evolution::hierarchy_state coherence(m->table.n_regular), branch(m->table.n_regular);
    const model::pulse_superoperators pulse = model::pulse_maps(m->model.ops, 90.0, 0.0);
    driver::rotate_elements(pulse, s.relax_state, coherence);
    double sum = 0;
    for (std::int32_t k = 0; k < grid.t1_points; ++k) {
      if (k > 0) stepper->advance(coherence, grid.every, step_count);
      driver::rotate_elements(pulse, coherence, branch);
      driver::rotate_elements(pulse, branch, branch);
      for (std::int32_t l = 0; l < grid.t3_points; ++l) {
        if (l > 0) stepper->advance(branch, grid.every, step_count);
        sum += branch(2, 0).real();
      }
    }
    benchmark::DoNotOptimize(sum);
  });
}

}  // namespace

BENCHMARK(Pathways)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(LiteralOne)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
