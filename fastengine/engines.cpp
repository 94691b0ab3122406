/*
 * Keeps a table of named engines, each entry pairing a description and its settings with a factory
 * that builds the integrator for a system and a thread count. The table is built on first use and
 * then only read; lookups by name search it in order and hand out pointers or references into it.
 * Making an engine first checks that the machine can run it, then calls the factory.
 */
#include "fastengine/engines.hpp"

#include <omp.h>

#include <stdexcept>
#include <utility>

#include "evolution/hierarchy_equations.hpp"
#include "evolution/rk4_propagator_ref.hpp"
#include "fastengine/adaptive_propagator.hpp"

namespace fastengine {

namespace {

// An engine whose parallel loops take the runtime's default team (the
// reference), on a team of a fixed size: the default is set for the
// duration of each advance and restored after it.
class on_fixed_team final : public evolution::propagator {
 public:
  on_fixed_team(std::unique_ptr<evolution::propagator> engine, int threads)
      : engine_(std::move(engine)), threads_(threads) {}

  void advance(evolution::hierarchy_state& state, std::int32_t steps,
               std::int32_t& step_count) override {
    // This reads the same setting that omp_set_num_threads writes; omp_get_num_threads would give
    // 1 outside a parallel region. With a default of 16 and threads_ = 4, the engine's loops ask
    // for 4 and the caller finds 16 again afterwards.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads_);
    engine_->advance(state, steps, step_count);
    omp_set_num_threads(saved);
  }

 private:
  std::unique_ptr<evolution::propagator> engine_;
  int threads_;
};

// The entry keeps the defaults for the rest: available, exact and without a variant.
engine_entry reference_entry() {
  engine_entry e;
  e.name = "rk4_ref";
  e.description = "the reference: rk4_step once per step, a parallel loop per right-hand side";
  e.factory = [](const evolution::hierarchy_system& system, int threads)
      -> std::unique_ptr<evolution::propagator> {
    auto reference = std::make_unique<evolution::rk4_propagator_ref>(system);
    // Zero or less leaves the engine unwrapped, so its loops take whatever default the runtime has
    // at each advance.
    if (threads <= 0) return reference;
    return std::make_unique<on_fixed_team>(std::move(reference), threads);
  };
  return e;
}

engine_entry tiled_entry(std::string name, std::string description, rk4_variant v) {
  engine_entry e;
  e.name = std::move(name);
  e.description = std::move(description);
  // An entry that cannot run stays in the list with its reason, so a lookup by name still finds it
  // and make can say why it fails.
  if (v.set == instruction_set::avx2 && !cpu_has_avx2()) e.unavailable = "no AVX2 on this processor";
  e.variant = v;
  // The settings are captured by value, because the factory is called long after this function's
  // argument is gone.
  e.factory = [v](const evolution::hierarchy_system& system, int threads)
      -> std::unique_ptr<evolution::propagator> {
    return std::make_unique<rk4_propagator>(system, threads, v.set, v.options);
  };
  return e;
}

// The error-controlled integrator with its default tolerance on the
// system's own bath; the plain form runs on the calling thread alone.
engine_entry adaptive_entry(bool reference) {
  engine_entry e;
  e.name = reference ? "adaptive_ref" : "adaptive";
  // Both forms choose their own step sizes, so neither is to be compared with the fixed-step
  // reference bit for bit.
  e.exact = false;
  e.description = reference ? "the error-controlled integrator's plain form, on one thread"
                            : "the error-controlled integrator (Lawson Dormand-Prince 5(4))";
  e.factory = [reference](const evolution::hierarchy_system& system, int threads)
      -> std::unique_ptr<evolution::propagator> {
    // The equations are created here for this one integrator, which shares their ownership and so
    // keeps them alive. The empty braces stand for the default options.
    return make_adaptive(std::make_shared<evolution::program_equations>(system), system.params.ST,
                         {}, reference, threads);
  };
  return e;
}

std::vector<engine_entry> all_engines() {
  // Starts from the default settings and applies one change, so a variant differs from the
  // program's engine in at most that setting and a measured difference can be put down to it.
  // Where the best instruction set is already AVX2, rk4_avx2 has the same settings as rk4.
  const auto with = [](auto change) {
    rk4_variant v;
    change(v);
    return v;
  };
  std::vector<engine_entry> list;
  // Goes in first, as engines() promises. Names must stay distinct, since find_engine returns the
  // first match and a second entry of the same name could not be reached.
  list.push_back(tiled_entry(std::string(program_engine),
                             "the tiled engine as the program runs it", rk4_variant{}));
  list.push_back(reference_entry());
  list.push_back(adaptive_entry(false));
  list.push_back(adaptive_entry(true));
  list.push_back(tiled_entry("rk4_generic", "the tiled engine on the baseline instruction set",
                             with([](rk4_variant& v) { v.set = instruction_set::generic; })));
  list.push_back(tiled_entry("rk4_avx2", "the tiled engine with AVX2",
                             with([](rk4_variant& v) { v.set = instruction_set::avx2; })));
  list.push_back(tiled_entry("rk4_2tiles", "the tiled engine with 2 tiles per thread",
                             with([](rk4_variant& v) { v.options.tiles_per_thread = 2; })));
  list.push_back(tiled_entry("rk4_4tiles", "the tiled engine with 4 tiles per thread",
                             with([](rk4_variant& v) { v.options.tiles_per_thread = 4; })));
  list.push_back(tiled_entry("rk4_no_fetch", "the tiled engine without the early fetch",
                             with([](rk4_variant& v) { v.options.fetch_early = false; })));
  list.push_back(tiled_entry("rk4_no_takeover", "the tiled engine without takeovers",
                             with([](rk4_variant& v) {
                               v.options.takeover = teamsync::takeover_rule::never();
                             })));
  list.push_back(tiled_entry("rk4_takeover_at_once",
                             "the tiled engine, a late tile taken over as soon as it is seen",
                             with([](rk4_variant& v) {
                               v.options.takeover = teamsync::takeover_rule::at_once();
                             })));
  return list;
}

}  // namespace

std::unique_ptr<evolution::propagator> engine_entry::make(const evolution::hierarchy_system& system,
                                                          int threads) const {
  // Checked before the factory runs, so no engine is built for an instruction set the processor
  // lacks.
  if (!available()) throw std::runtime_error("engine " + name + ": " + unavailable);
  return factory(system, threads);
}

const std::vector<engine_entry>& engines() {
  // Initialised once, on the first call, even if several threads make it together. The list is
  // const and lives until the program ends, so pointers and references to its entries stay valid.
  static const std::vector<engine_entry> list = all_engines();
  return list;
}

const engine_entry* find_engine(std::string_view name) {
  // Compares whole names with their case: "rk4" does not match "rk4_ref", and an unknown name
  // gives null.
  for (const engine_entry& e : engines())
    if (e.name == name) return &e;
  return nullptr;
}

// For callers that need the engine to exist; the message lists the known names so that a mistyped
// one is easy to correct.
const engine_entry& engine(std::string_view name) {
  if (const engine_entry* e = find_engine(name)) return *e;
  throw std::invalid_argument("no engine named \"" + std::string(name) + "\" (engines: " +
                              engine_names() + ")");
}

std::string engine_names() {
  std::string names;
  // The separator goes before each name but the first, when names is still empty, so the text
  // begins "rk4, rk4_ref, adaptive" and has no trailing comma.
  for (const engine_entry& e : engines()) names += (names.empty() ? "" : ", ") + e.name;
  return names;
}

}  // namespace fastengine
