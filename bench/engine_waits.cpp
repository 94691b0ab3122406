// Where a team's step goes: every thread's compute time and wait time in
// every stage, over a few thousand steps of the program's hierarchy.
//
//   engine_waits [--steps N] [--threads T] [--tiles M] [--patience P]
//
// Three runs, interleaved chunk by chunk so that all see the same state of
// a shared machine: the stage-synchronous schedule, the tiled engine
// (M tiles per thread, takeovers after P times the taker's time per tile,
// negative: none),
// and every block alone on private buffers.
//
// The stage-synchronous schedule (one block of equal element count per
// thread, each thread waits after every stage for the threads its block is
// linked with: the engine of the program up to the tiled one) is rerun here
// with a clock read at three points of every stage: when the thread starts
// computing, when it announces the stage, and when its wait returns.  Then:
//
//  - per thread, the distribution of compute and wait per stage;
//  - the same blocks computed on private buffers with no waits at all, so
//    that a block's compute time in the team minus its time alone is the
//    cost of fetching the slots other cores wrote (the fetch after the
//    signal);
//  - the critical path of every chunk of 100 steps, followed backwards from
//    the last announcement: at each stage, the thread whose announcement
//    released the thread on the path.  The time per stage splits into the
//    compute of the threads on the path and the latency between an
//    announcement and the wake-up of the waiter it released.  How often the
//    path changes thread tells a single slow thread (the path stays on it)
//    from chains of waits (the path wanders).
#include <omp.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fastengine/rk4_kernel.hpp"
#include "evolution/fpmode.hpp"
#include "teamsync/progress_word.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using test_support::relaxed_looking_state;

textout::array<double> buffer_of(const evolution::hierarchy_state& s) {
  textout::array<double> a(s.slot_count() * 8);
  fastengine::to_split(s, a.data());
  return a;
}

// Time stamp counter ticks per microsecond, measured against the steady clock.
double ticks_per_us() {
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint64_t c0 = __rdtsc();
  for (;;) {
    const auto t1 = std::chrono::steady_clock::now();
    const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
    if (us > 50000) return static_cast<double>(__rdtsc() - c0) / us;
  }
}

struct quantiles {
  double mean, p50, p90, p99, max;
};
quantiles quantiles_of(std::vector<double> v) {
  quantiles q{0, 0, 0, 0, 0};
  if (v.empty()) return q;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  const auto at = [&](double f) { return v[static_cast<std::size_t>(f * (v.size() - 1))]; };
  return {sum / v.size(), at(0.5), at(0.9), at(0.99), v.back()};
}

// Stamps of one thread in one stage (ticks).
struct stamps {
  std::uint64_t begin, done, released;
};

// Every tile stage the tiled engine computes: by whom, which, when.
struct tile_event {
  std::uint64_t begin, end;
  int tile;
  std::uint32_t phase;
};
class recorder final : public fastengine::tile_observer {
 public:
  explicit recorder(int team) : events(team), open_(team) {}
  void before(int, std::uint32_t) override { open_[omp_get_thread_num()].t = __rdtsc(); }
  void after(int tile, std::uint32_t phase) override {
    const int me = omp_get_thread_num();
    events[me].push_back({open_[me].t, __rdtsc(), tile, phase + offset});
  }
  std::vector<std::vector<tile_event>> events;  // per thread, in time order
  std::uint32_t offset = 0;                     // phases of the chunks before

 private:
  struct alignas(64) slot {
    std::uint64_t t = 0;
  };
  std::vector<slot> open_;
};

}  // namespace

int main(int argc, char** argv) {
  int steps = 2000;
  int team = omp_get_max_threads();
  fastengine::engine_options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--steps")) steps = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--threads")) team = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--tiles")) options.tiles_per_thread = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--patience"))
      options.takeover = std::atof(argv[i + 1]) < 0
                             ? teamsync::takeover_rule::never()
                             : teamsync::takeover_rule{std::chrono::microseconds(1), std::atof(argv[i + 1])};
  }
  constexpr int chunk = 100;
  steps = std::max(chunk, steps / chunk * chunk);

  const std::unique_ptr<test_support::built_hierarchy> built = test_support::build(model::fixed_parameters{});
  const test_support::built_hierarchy& h = *built;
  const std::int32_t n = h.table.n_regular;
  const std::int32_t elements = n + 1;
  const fastengine::kernel_tables tables = fastengine::make_kernel_tables(h.system());
  const fastengine::kernel kernel =
      fastengine::make_kernel(tables, fastengine::best_instruction_set());
  const evolution::hierarchy_state start = relaxed_looking_state(n);

  // Blocks, prefetch plans and neighbour sets as the engine makes them.
  std::vector<fastengine::prefetch_plan> plans;
  std::vector<int> owner(static_cast<std::size_t>(elements));
  for (int t = 0; t < team; ++t) {
    std::int32_t lo, hi;
    // Blocks of equal element counts, the larger first.
    lo = t * (elements / team) + std::min(t, elements % team);
    hi = lo + elements / team + (t < elements % team ? 1 : 0);
    for (std::int32_t e = lo; e < hi; ++e) owner[static_cast<std::size_t>(e)] = t;
    plans.push_back(fastengine::make_prefetch_plan(tables, lo, hi));
  }
  std::vector<std::vector<char>> linked(team, std::vector<char>(team, 0));
  for (int a = 0; a < team; ++a)
    for (const std::int32_t offset : plans[a].reads) {
      const int b = owner[static_cast<std::size_t>(offset / 8 - 1)];
      linked[a][b] = linked[b][a] = 1;
    }
  std::vector<std::vector<int>> neighbours(team);
  for (int a = 0; a < team; ++a)
    for (int b = 0; b < team; ++b)
      if (linked[a][b]) neighbours[a].push_back(b);

  const double tpu = ticks_per_us();

  // Every block's stage on this one thread: what a block costs apart from
  // the speed of the core that computes it.
  std::vector<double> on_one_core(team, 0.0);
  {
    textout::array<double> b[5] = {buffer_of(start), buffer_of(start), buffer_of(start),
                                   buffer_of(start), buffer_of(start)};
    const fastengine::stage_buffers one{b[0].data(), b[1].data(), b[2].data(), b[3].data(),
                                             b[4].data()};
    evolution::set_flush_to_zero_mode();
    std::vector<std::vector<double>> samples(team);
    for (int round = 0; round < 200; ++round)
      for (int t = 0; t < team; ++t) {
        const std::uint64_t a = __rdtsc();
        for (int stage = 1; stage <= 4; ++stage) kernel.stage(tables, stage, plans[t], one);
        samples[t].push_back((__rdtsc() - a) / tpu / 4);
      }
    for (int t = 0; t < team; ++t) on_one_core[t] = quantiles_of(samples[t]).p50;
  }
  const int phases = steps * 4;
  std::vector<std::vector<stamps>> trace(team, std::vector<stamps>(phases));

  // The team run, each chunk followed by the same chunk of every block on
  // private buffers with no waits (interleaved, so that both see the same
  // state of a shared machine).
  textout::array<double> y = buffer_of(start), ta = buffer_of(start), tb = buffer_of(start),
                         k1 = buffer_of(start), k23 = buffer_of(start);
  const fastengine::stage_buffers shared{y.data(), ta.data(), tb.data(), k1.data(),
                                              k23.data()};
  std::vector<textout::array<double>> own;
  for (int i = 0; i < 5 * team; ++i) own.push_back(buffer_of(start));
  std::vector<std::vector<double>> alone(team, std::vector<double>(phases));
  // Per thread, the stages it has finished.
  std::vector<teamsync::progress_word> finished(static_cast<std::size_t>(team));
  fastengine::rk4_propagator tiled(h.system(), team, fastengine::best_instruction_set(),
                                    options);
  const fastengine::tiling& tiles = tiled.tiling_for(team);
  std::vector<std::vector<double>> tiles_alone(static_cast<std::size_t>(team), std::vector<double>(phases));
  recorder rec(team);
  for (auto& e : rec.events) e.reserve(static_cast<std::size_t>(phases) * 16);
  tiled.observe(&rec);
  evolution::hierarchy_state tiled_state = relaxed_looking_state(n);
  std::int32_t tiled_count = 0;
  int got = team;
  for (int c = 0; c < steps / chunk; ++c) {
    rec.offset = static_cast<std::uint32_t>(c * chunk * 4);
    tiled.advance(tiled_state, chunk, tiled_count);
    for (auto& w : finished) w.value.store(0);
#pragma omp parallel num_threads(team)
    {
      evolution::set_flush_to_zero_mode();
      const int t = omp_get_thread_num();
      if (t == 0) got = omp_get_num_threads();
      if (omp_get_num_threads() == team) {
        std::uint32_t phase = 0;
        for (int s = 0; s < chunk; ++s)
          for (int stage = 1; stage <= 4; ++stage) {
            stamps& st = trace[t][c * chunk * 4 + static_cast<int>(phase)];
            st.begin = __rdtsc();
            kernel.stage(tables, stage, plans[t], shared);
            st.done = __rdtsc();
            finished[t].publish(++phase);
            for (const int d : neighbours[t]) finished[d].wait_at_least(phase);
            st.released = __rdtsc();
          }
#pragma omp barrier
        textout::array<double>* b = own.data() + 5 * t;
        const fastengine::stage_buffers mine{b[0].data(), b[1].data(), b[2].data(),
                                                  b[3].data(), b[4].data()};
        for (int p = c * chunk * 4; p < (c + 1) * chunk * 4; ++p) {
          const std::uint64_t a = __rdtsc();
          kernel.stage(tables, p % 4 + 1, plans[t], mine);
          alone[t][p] = (__rdtsc() - a) / tpu;
        }
        // The tiled engine's tiles of this thread, alone.
        const std::vector<int>& order = tiles.graph.order[static_cast<std::size_t>(t)];
        for (int p = c * chunk * 4; p < (c + 1) * chunk * 4; ++p) {
          const std::uint64_t a = __rdtsc();
          for (const int tile : order)
            kernel.stage(tables, p % 4 + 1, tiles.plans[static_cast<std::size_t>(tile)], mine);
          tiles_alone[t][p] = (__rdtsc() - a) / tpu;
        }
      }
    }
    if (got != team) {
      std::fprintf(stderr, "engine_waits: the runtime gave %d threads instead of %d\n", got, team);
      return 1;
    }
  }

  std::printf("engine_waits: %d threads, %d steps (%d stages) on %d cores, %d elements\n", team,
              steps, phases, omp_get_num_procs(), elements);
  std::printf("times per stage in us: mean / median / 90%% / 99%% / max; one-core: the block's\n"
              "median stage computed by one thread alone, block after block\n\n");
  std::printf("thread elems remote one-core | compute in team              | compute alone                | wait\n");
  double sum_team = 0, sum_alone = 0, sum_wait = 0, median_team = 0, median_alone = 0;
  for (int t = 0; t < team; ++t) {
    std::vector<double> comp, wait;
    for (int p = 0; p < phases; ++p) {
      comp.push_back((trace[t][p].done - trace[t][p].begin) / tpu);
      wait.push_back((trace[t][p].released - trace[t][p].done) / tpu);
    }
    const quantiles a = quantiles_of(comp), b = quantiles_of(alone[t]), w = quantiles_of(wait);
    sum_team += a.mean;
    sum_alone += b.mean;
    median_team += a.p50;
    median_alone += b.p50;
    sum_wait += w.mean;
    std::printf("%6d %5d %6zu %8.2f | %5.2f %5.2f %5.2f %5.2f %6.1f | %5.2f %5.2f %5.2f %5.2f %6.1f | "
                "%5.2f %5.2f %5.2f %5.2f %6.1f\n",
                t, plans[t].hi - plans[t].lo, plans[t].reads.size(), on_one_core[t], a.mean, a.p50, a.p90, a.p99,
                a.max, b.mean, b.p50, b.p90, b.p99, b.max, w.mean, w.p50, w.p90, w.p99, w.max);
  }

  // Critical paths, chunk by chunk, backwards from the last announcement.
  double path_compute = 0, path_latency = 0, elapsed = 0;
  long switches = 0, path_phases = 0;
  std::vector<long> on_path(team, 0);
  for (int c = 0; c < steps / chunk; ++c) {
    const int first = c * chunk * 4, last = first + chunk * 4 - 1;
    int cur = 0;
    for (int t = 1; t < team; ++t)
      if (trace[t][last].done > trace[cur][last].done) cur = t;
    std::uint64_t begin_min = trace[0][first].begin;
    for (int t = 1; t < team; ++t) begin_min = std::min(begin_min, trace[t][first].begin);
    elapsed += (trace[cur][last].done - begin_min) / tpu;
    for (int p = last; p >= first; --p) {
      ++on_path[cur];
      ++path_phases;
      path_compute += (trace[cur][p].done - trace[cur][p].begin) / tpu;
      if (p == first) break;
      // Who released cur into stage p: the latest announcement among it and
      // its neighbours in stage p - 1.
      int r = cur;
      for (const int d : neighbours[cur])
        if (trace[d][p - 1].done > trace[r][p - 1].done) r = d;
      path_latency += (static_cast<double>(trace[cur][p].begin) -
                       static_cast<double>(trace[r][p - 1].done)) / tpu;
      if (r != cur) ++switches;
      cur = r;
    }
  }
  const double per_stage = elapsed / phases;
  std::printf("\nper stage, averaged over the threads and stages:\n");
  std::printf("  elapsed (chunk start to last announcement)   %6.2f us\n", per_stage);
  std::printf("  compute alone (no data exchanged)            %6.2f us  (medians: %.2f)\n", sum_alone / team,
              median_alone / team);
  std::printf("  compute in the team                          %6.2f us  (medians: %.2f; +%.2f: fetching what other cores wrote)\n",
              sum_team / team, median_team / team, (median_team - median_alone) / team);
  std::printf("  wait                                         %6.2f us\n", sum_wait / team);
  std::printf("critical path, per stage:\n");
  std::printf("  compute of the thread on the path            %6.2f us  (+%.2f over the team's mean: slower threads)\n",
              path_compute / path_phases, path_compute / path_phases - sum_team / team);
  std::printf("  announcement to the released thread's start  %6.2f us  (signal latency)\n",
              path_latency / path_phases);
  std::printf("  the path changes thread in %.0f%% of the stages; share of the path per thread:\n  ",
              100.0 * switches / path_phases);
  for (int t = 0; t < team; ++t) std::printf(" %d:%.0f%%", t, 100.0 * on_path[t] / path_phases);
  std::printf("\n");

  // The tiled engine.
  std::printf("\ntiled engine: %d tiles per thread, takeovers after %.1f tile times%s\n",
              options.tiles_per_thread, options.takeover.tiles,
              options.takeover.at_least.count() < 0 ? " (never)" : "");
  std::printf("thread elems remote | compute per stage (us)      | idle gaps between tiles (us)                  | tile stages\n");
  std::printf("                    | in team (mean, median)      | mean / median / 90%% / 99%% / max   per stage | taken over\n");
  std::printf("                    | alone (mean, median)        |\n");
  std::vector<std::uint64_t> chunk_begin(steps / chunk, ~0ull), chunk_end(steps / chunk, 0);
  for (int t = 0; t < team; ++t)
    for (const tile_event& ev : rec.events[t]) {
      const int c = static_cast<int>((ev.phase - 1) / (chunk * 4));
      chunk_begin[c] = std::min(chunk_begin[c], ev.begin);
      chunk_end[c] = std::max(chunk_end[c], ev.end);
    }
  double tiled_elapsed = 0;
  for (int c = 0; c < steps / chunk; ++c) tiled_elapsed += (chunk_end[c] - chunk_begin[c]) / tpu;
  double all_busy = 0, all_idle = 0, alone_sum = 0, alone_median_sum = 0, team_median_sum = 0;
  long all_taken = 0;
  for (int t = 0; t < team; ++t) {
    double busy = 0;
    long taken = 0;
    std::vector<double> per_phase(static_cast<std::size_t>(phases), 0.0);
    std::vector<double> gaps;
    const auto& ev = rec.events[t];
    for (std::size_t i = 0; i < ev.size(); ++i) {
      busy += (ev[i].end - ev[i].begin) / tpu;
      per_phase[ev[i].phase - 1] += (ev[i].end - ev[i].begin) / tpu;
      if (tiled.tiling_for(team).graph.owner[ev[i].tile] != t) ++taken;
      if (i > 0 && (ev[i].phase - 1) / (chunk * 4) == (ev[i - 1].phase - 1) / (chunk * 4))
        gaps.push_back((ev[i].begin - ev[i - 1].end) / tpu);
    }
    double idle = 0;
    for (double g : gaps) idle += g;
    const quantiles g = quantiles_of(gaps);
    all_busy += busy;
    all_idle += idle;
    all_taken += taken;
    std::int32_t elems = 0;
    std::size_t remote = 0;
    for (const int tile : tiles.graph.order[static_cast<std::size_t>(t)]) {
      elems += tiles.plans[static_cast<std::size_t>(tile)].hi - tiles.plans[static_cast<std::size_t>(tile)].lo;
      remote += tiles.plans[static_cast<std::size_t>(tile)].reads.size();
    }
    const quantiles in_team = quantiles_of(per_phase), alone_q = quantiles_of(tiles_alone[t]);
    alone_sum += alone_q.mean;
    alone_median_sum += alone_q.p50;
    team_median_sum += in_team.p50;
    std::printf("%6d %5d %6zu | %6.2f %6.2f  %6.2f %6.2f | %5.2f %5.2f %5.2f %5.2f %7.1f   %5.2f | %ld\n", t,
                elems, remote, in_team.mean, in_team.p50, alone_q.mean, alone_q.p50, g.mean, g.p50,
                g.p90, g.p99, g.max, idle / phases, taken);
  }
  std::printf("per stage: elapsed %.2f us (stage-synchronous: %.2f us), compute %.2f us (median %.2f;\n"
              "  alone %.2f, median %.2f), idle between tiles %.2f us; %ld tile stages taken over (%.2f%%)\n",
              tiled_elapsed / phases, per_stage, all_busy / team / phases, team_median_sum / team,
              alone_sum / team, alone_median_sum / team, all_idle / team / phases,
              all_taken, 100.0 * all_taken / (static_cast<double>(phases) * tiled.tiling_for(team).graph.tiles()));
  return 0;
}
