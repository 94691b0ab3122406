// Engines compared on a shared machine: passes of 100 steps of the program's
// hierarchy, one of each variant in turn, round after round, so that every
// variant sees the same changes of the machine's load.  Prints each
// variant's median time per step, and the median over the rounds of its
// time divided by the first variant's time in the same round.
//
//   engine_ab [--rounds N] [--threads T] VARIANT...
//
// Variants:
//   ENGINE         an engine by its name in fastengine/engines.hpp (rk4,
//                  rk4_ref, rk4_4tiles, rk4_no_takeover, ...), on a team of
//                  T threads, or with T = 0 (the default) on the team the
//                  engine chooses itself (for rk4: the tuner's)
//   unshared       the tiles of rk4 on T threads (0: all), each thread on
//                  private buffers and never waiting (a ceiling for any
//                  exchange of data)
//   unshared_4tiles  the same with 4 tiles per thread
//   general        the general-bath engine (fastengine::equations_propagator)
//                  on the program's bath given as a general bath (the same
//                  hierarchy, the same numbering), on T threads, or with
//                  T = 0 on the team its tuner chooses
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "evolution/fpmode.hpp"
#include "evolution/general_equations.hpp"
#include "fastengine/equations_propagator.hpp"
#include "fastengine/engines.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/bath.hpp"
#include "model/setup.hpp"
#include "tests/support/built_hierarchy.hpp"

namespace {

using test_support::relaxed_looking_state;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct variant {
  std::string name;
  std::function<void()> pass;  // 100 steps
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  int threads = 0;
  std::vector<std::string> variant_names;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threads = std::atoi(argv[++i]);
    else variant_names.push_back(argv[i]);
  }
  if (variant_names.empty()) variant_names = {"rk4", "rk4_no_takeover", "unshared"};
  const int team = threads > 0 ? threads : omp_get_max_threads();

  evolution::set_flush_to_zero_mode();
  const std::unique_ptr<test_support::built_hierarchy> built = test_support::build(model::fixed_parameters{});
  const test_support::built_hierarchy& h = *built;
  const std::int32_t n = h.table.n_regular;
  const fastengine::kernel_tables tables = fastengine::make_kernel_tables(h.system());
  const fastengine::kernel kernel =
      fastengine::make_kernel(tables, fastengine::best_instruction_set());

  std::vector<variant> variants;
  std::vector<std::unique_ptr<evolution::hierarchy_state>> states;
  std::vector<std::unique_ptr<evolution::propagator>> engines;
  std::vector<std::unique_ptr<fastengine::tiling>> tilings;
  std::vector<std::unique_ptr<std::vector<textout::array<double>>>> privates;
  std::unique_ptr<evolution::general_equations> general;
  // A whole engine as a variant: 100 of its steps from a state of its own.
  const auto add_engine = [&](const std::string& name, std::unique_ptr<evolution::propagator> engine) {
    engines.push_back(std::move(engine));
    states.push_back(std::make_unique<evolution::hierarchy_state>(relaxed_looking_state(n)));
    evolution::propagator* e = engines.back().get();
    evolution::hierarchy_state* s = states.back().get();
    variants.push_back({name, [e, s] {
                          std::int32_t count = 0;
                          e->advance(*s, 100, count);
                        }});
  };
  for (const std::string& name : variant_names) {
    if (const fastengine::engine_entry* entry = fastengine::find_engine(name)) {
      if (!entry->available()) {
        std::fprintf(stderr, "engine_ab: engine %s: %s\n", name.c_str(), entry->unavailable.c_str());
        return 2;
      }
      add_engine(name, entry->make(h.system(), threads));
    } else if (name == "unshared" || name == "unshared_4tiles") {
      const int m = name == "unshared" ? fastengine::engine_options{}.tiles_per_thread : 4;
      tilings.push_back(std::make_unique<fastengine::tiling>(fastengine::make_tiling(tables, team, m)));
      const fastengine::tiling* t = tilings.back().get();
      privates.push_back(std::make_unique<std::vector<textout::array<double>>>());
      std::vector<textout::array<double>>* own = privates.back().get();
      const evolution::hierarchy_state s = relaxed_looking_state(n);
      for (int i = 0; i < 5 * team; ++i) {
        own->emplace_back(s.slot_count() * 8);
        fastengine::to_split(s, own->back().data());
      }
      variants.push_back({name, [t, own, team, &tables, kernel] {
#pragma omp parallel num_threads(team)
                            {
                              evolution::set_flush_to_zero_mode();
                              const int me = omp_get_thread_num();
                              if (omp_get_num_threads() == team) {
                                textout::array<double>* b = own->data() + 5 * me;
                                const fastengine::stage_buffers mine{
                                    b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data()};
                                for (int step = 0; step < 100; ++step)
                                  for (int stage = 1; stage <= 4; ++stage)
                                    for (const int tile : t->graph.order[static_cast<std::size_t>(me)])
                                      kernel.stage(tables, stage, t->plans[static_cast<std::size_t>(tile)], mine);
                              }
                            }
                          }});
    } else if (name == "general") {
      if (!general)
        general = std::make_unique<evolution::general_equations>(
            h.params.omega_0,
            std::vector<model::bath_terms>{model::bath_exponents(model::program_bath(h.params), h.params.beta_hbar)},
            h.params.nmax);
      add_engine(name, std::make_unique<fastengine::equations_propagator>(*general, h.params.ST, threads));
    } else {
      std::fprintf(stderr, "engine_ab: unknown variant %s (engines: %s; or unshared, unshared_4tiles, general)\n",
                   name.c_str(), fastengine::engine_names().c_str());
      return 2;
    }
  }

  const std::size_t v = variants.size();
  std::vector<std::vector<double>> us(v);  // per variant, per round: microseconds per step
  for (std::size_t i = 0; i < v; ++i) variants[i].pass();  // warm up
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < v; ++k) {
      // Rotate the order from round to round.
      const std::size_t i = (k + static_cast<std::size_t>(r)) % v;
      const auto a = std::chrono::steady_clock::now();
      variants[i].pass();
      us[i].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count() / 100.0);
    }
  }
  std::printf("engine_ab: %d threads, %d cores, %d rounds of 100 steps per variant\n", team,
              omp_get_num_procs(), rounds);
  std::printf("%-16s %12s %12s %22s\n", "variant", "median us", "mean us", "median ratio to first");
  for (std::size_t i = 0; i < v; ++i) {
    std::vector<double> ratio;
    double sum = 0;
    for (int r = 0; r < rounds; ++r) {
      ratio.push_back(us[i][r] / us[0][r]);
      sum += us[i][r];
    }
    std::printf("%-16s %12.1f %12.1f %22.3f\n", variants[i].name.c_str(), median(us[i]), sum / rounds,
                median(ratio));
  }
  return 0;
}
