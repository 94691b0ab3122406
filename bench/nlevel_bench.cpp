// Speed of the N-level hierarchy: the FMO complex.
//
//   nlevel_bench                                   all of it
//   nlevel_bench --benchmark_filter=Fast           the fast engine only
//
// The case: the seven bacteriochlorophylls of the FMO complex with the
// Hamiltonian of Ishizaki and Fleming, PNAS 106, 17255 (2009) (site
// energies and couplings in cm^-1 as published there), one Drude bath per
// site on |m><m| with lambda = 35 cm^-1, 1/gamma = 50 fs (gamma = 106.18
// cm^-1), T = 300 K, two Pade terms per bath (three exponents: 21 terms),
// nmax 5 (indices totalling at most 4: C(25, 4) = 12650 elements).  Units:
// hbar = 1, time in fs, omega [rad/fs] = 2 pi c nu [cm^-1] with
// c = 2.99792458e-5 cm/fs, k_B/(h c) = 0.6950348004 cm^-1/K.
//
// - ReferenceStep: one RK4 step of evolution::nlevel_propagator_ref (one
//   thread; it has no team).
// - FastStep/threads: one RK4 step of fastengine::nlevel_propagator on 1,
//   2, 4, ... threads and on every processor.
// Each reports ms_per_step and ps_seconds, the time of 1 ps at the stable
// step `step_fs` (printed at the start: 2.5 over the largest rate of the
// hierarchy, |sum_k n_k nu_k| plus the spread of H's entries' rows, a
// Gershgorin bound of the equations' spectrum that RK4's stability region,
// reaching 2.78 along both axes, contains).
// - FastOnePicosecond: 1 ps on 4 threads and on every processor, measured whole, and the largest
//   difference of a population from the same run at half the step
//   (pop_diff_half_step).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "evolution/nlevel_equations_ref.hpp"
#include "evolution/nlevel_propagator_ref.hpp"
#include "fastengine/nlevel_buffer.hpp"
#include "fastengine/nlevel_equations.hpp"
#include "fastengine/nlevel_propagator.hpp"
#include "model/bath.hpp"
#include "model/system.hpp"

namespace {

constexpr double c_cm_per_fs = 2.99792458e-5;
constexpr double kB_cm_per_K = 0.6950348004;
double angular(double wavenumber) { return 2.0 * std::numbers::pi * c_cm_per_fs * wavenumber; }

// Ishizaki and Fleming, PNAS 106, 17255 (2009): site energies on the
// diagonal, couplings off it, cm^-1.
constexpr double fmo_cm[7][7] = {
    {12410, -87.7, 5.5, -5.9, 6.7, -13.7, -9.9},   {-87.7, 12530, 30.8, 8.2, 0.7, 11.8, 4.3},
    {5.5, 30.8, 12210, -53.5, -2.2, -9.6, 6.0},    {-5.9, 8.2, -53.5, 12320, -70.7, -17.0, -63.3},
    {6.7, 0.7, -2.2, -70.7, 12480, 81.1, -1.3},    {-13.7, 11.8, -9.6, -17.0, 81.1, 12630, 39.7},
    {-9.9, 4.3, 6.0, -63.3, -1.3, 39.7, 12440},
};

model::nlevel_system fmo() {
  model::nlevel_system s;
  s.hamiltonian = model::square_matrix(7);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) s.hamiltonian(i, j) = angular(fmo_cm[i][j]);
  const double beta_hbar = 1.0 / angular(kB_cm_per_K * 300.0);
  const model::bath_terms drude = model::bath_exponents(
      model::drude_bath({0.0, 0.0, 1.0}, angular(35.0), angular(106.18), 2, model::bath_decomposition::pade),
      beta_hbar);
  s.baths = model::each_site(7, drude);
  return s;
}

constexpr std::int32_t nmax = 5;

const fastengine::nlevel_equations& fast_equations() {
  static const fastengine::nlevel_equations* eq = new fastengine::nlevel_equations(fmo(), nmax);
  return *eq;
}

const evolution::nlevel_equations_ref& reference_equations() {
  static const evolution::nlevel_equations_ref* eq = new evolution::nlevel_equations_ref(fmo(), nmax);
  return *eq;
}

double stable_step() {
  static const double h = [] {
    const auto& eq = fast_equations();
    const auto& H = eq.system().hamiltonian;
    double spread = 0.0;
    for (std::int32_t i = 0; i < H.size(); ++i) {
      double row = 0.0;
      for (std::int32_t j = 0; j < H.size(); ++j) row += std::abs(H(i, j) - (i == j ? H(0, 0) : 0.0));
      spread = std::max(spread, row);
    }
    double rate = 0.0;
    for (std::int32_t e = 0; e <= eq.n_regular(); ++e) rate = std::max(rate, std::abs(eq.table().damping(e)));
    const double step = 2.5 / (rate + 2.0 * spread);
    std::printf("FMO: %d elements, %d terms, largest rate %.4g rad/fs, step %.4g fs\n", eq.n_regular() + 1,
                eq.table().term_count(), rate, step);
    return step;
  }();
  return h;
}

evolution::nlevel_state site_one_start() {
  evolution::nlevel_state s(7, fast_equations().n_regular());
  s.set_matrix(0, model::site_projector(7, 1));
  return s;
}

void report(benchmark::State& st, std::int32_t steps_per_iteration) {
  st.counters["ms_per_step"] = benchmark::Counter(static_cast<double>(steps_per_iteration) * st.iterations() / 1000.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["step_fs"] = stable_step();
  st.counters["cores"] = static_cast<double>(omp_get_num_procs());
}

void ReferenceStep(benchmark::State& st) {
  const auto& eq = reference_equations();
  const evolution::nlevel_propagator_ref p(eq, stable_step());
  evolution::nlevel_state s = site_one_start();
  std::int32_t steps = 0;
  for (auto _ : st) p.advance(s, 1, steps);
  report(st, 1);
  st.counters["ps_seconds"] = benchmark::Counter(stable_step() / 1000.0 * st.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FastStep(benchmark::State& st) {
  const auto& eq = fast_equations();
  const int threads = static_cast<int>(st.range(0));
  const fastengine::nlevel_propagator p(eq, stable_step(), threads);
  evolution::nlevel_state s = site_one_start();
  fastengine::aligned_doubles y(eq.packed_doubles());
  eq.pack(s, y.data());
  constexpr std::int32_t per = 10;
  std::int32_t steps = 0;
  for (auto _ : st) p.advance_packed(y.data(), per, steps);
  report(st, per);
  st.counters["threads"] = threads;
  st.counters["ps_seconds"] = benchmark::Counter(stable_step() / 1000.0 * per * st.iterations(),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void FastOnePicosecond(benchmark::State& st) {
  const auto& eq = fast_equations();
  const int threads = static_cast<int>(st.range(0));
  const auto steps_for = [](double h) { return static_cast<std::int32_t>(std::ceil(1000.0 / h)); };
  const double h = 1000.0 / steps_for(stable_step());  // 1 ps in whole steps
  evolution::nlevel_state s = site_one_start();
  for (auto _ : st) {
    s = site_one_start();
    std::int32_t steps = 0;
    fastengine::nlevel_propagator(eq, h, threads).advance(s, steps_for(h), steps);
  }
  evolution::nlevel_state half = site_one_start();
  std::int32_t steps = 0;
  fastengine::nlevel_propagator(eq, h / 2.0, threads).advance(half, 2 * steps_for(h), steps);
  double worst = 0.0;
  for (std::int32_t m = 0; m < 7; ++m)
    worst = std::max(worst, std::abs(s.matrix(0)(m, m).real() - half.matrix(0)(m, m).real()));
  st.counters["pop_diff_half_step"] = worst;
  st.counters["rho_11"] = s.matrix(0)(0, 0).real();
  st.counters["step_fs"] = h;
  st.counters["threads"] = threads;
}

// 1, 2, 4, ... threads and every processor of the machine.
void thread_counts(benchmark::internal::Benchmark* b) {
  const int processors = omp_get_num_procs();
  for (int t = 1; t < processors; t *= 2) b->Arg(t);
  b->Arg(processors);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// A few threads and every processor of the machine.
void whole_run_thread_counts(benchmark::internal::Benchmark* b) {
  const int processors = omp_get_num_procs();
  if (processors > 4) b->Arg(4);
  b->Arg(processors);
  b->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
}

}  // namespace

BENCHMARK(ReferenceStep)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(FastStep)->Apply(thread_counts);
BENCHMARK(FastOnePicosecond)->Apply(whole_run_thread_counts);

BENCHMARK_MAIN();
