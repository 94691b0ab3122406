// The engines of the program by name: every integrator that advances a
// hierarchy, each with a factory, for the driver, the benchmarks and the
// tests that run every engine.
//
//   rk4       the tiled engine as the program runs it (the team size of
//             each chunk chosen by the tuner, the best instruction set)
//   rk4_ref   the reference, rk4_step once per step, which every other
//             engine matches value for value
//   adaptive  the error-controlled integrator (fastengine/adaptive_propagator)
//             at its default tolerance: not the program's values, close to
//             them; adaptive_ref its plain form, which it matches value for
//             value
//   rk4_...   variants of the tiled engine (instruction set, tiles per
//             thread, early fetch, takeovers), for measurements
//
// An engine is made for a team of `threads` threads, or with threads = 0
// for the team the engine chooses itself (the tuner's for the tiled engine,
// the OpenMP runtime's default for the reference).  Team sizes never change
// results, only the speed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evolution/Liouville.hpp"
#include "evolution/propagator.hpp"
#include "fastengine/rk4_kernel.hpp"
#include "fastengine/rk4_propagator.hpp"

namespace fastengine {

// The engine of the program.
inline constexpr std::string_view program_engine = "rk4";

// The settings of a variant of the tiled engine.
struct rk4_variant {
  instruction_set set = best_instruction_set();
  engine_options options{};
};

using engine_factory =
    std::function<std::unique_ptr<evolution::propagator>(const evolution::hierarchy_system&, int threads)>;

struct engine_entry {
  std::string name;
  std::string description;  // one line
  // Empty, or why the engine cannot run on this machine.
  std::string unavailable;
  // The settings of a variant of the tiled engine; none for other engines.
  std::optional<rk4_variant> variant;
  // Gives the reference's values bit for bit (false for the
  // error-controlled integrator, which takes steps of its own).
  bool exact = true;
  engine_factory factory;

  bool available() const { return unavailable.empty(); }
  // The engine for `system` (which must outlive it) on a team of `threads`
  // (0: the engine's own choice).  Throws std::runtime_error when the
  // engine is not available here.
  std::unique_ptr<evolution::propagator> make(const evolution::hierarchy_system& system,
                                              int threads = 0) const;
};

// Every engine, the program's first.
const std::vector<engine_entry>& engines();

// The engine of that name, or null.
const engine_entry* find_engine(std::string_view name);

// The engine of that name; throws std::invalid_argument naming the known
// engines when there is none.
const engine_entry& engine(std::string_view name);

// The names of all engines, separated by ", ".
std::string engine_names();

}  // namespace fastengine
