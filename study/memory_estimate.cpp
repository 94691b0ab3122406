#include "study/memory_estimate.hpp"

#include <algorithm>
#include <cstdio>

#include "direct/nlevel_solve.hpp"
#include "direct/solve.hpp"
#include "evolution/adaptive_stepping.hpp"
#include "evolution/state.hpp"
#include "fastengine/adaptive_propagator.hpp"
#include "fastengine/rk4_propagator.hpp"
#include "hierarchy/hierarchy_size.hpp"
#include "study/bath_table.hpp"
#include "study/nlevel_point.hpp"

namespace study {

namespace {

// The adaptive integrator's damping groups: at most one per element (the
// distinct dampings are far fewer in practice, but their number is known
// only once the hierarchy is built).
std::int64_t adaptive_groups_bound(std::int32_t n_regular) { return static_cast<std::int64_t>(n_regular) + 1; }

}  // namespace

point_memory memory_parts(const point& p, int threads) {
  if (p.solves.convergence_check) {
    // The same point one level deeper follows the point's own run, which
    // has freed its memory; it makes no solve for the distance.
    point once = p, deeper = p;
    once.solves.convergence_check = deeper.solves.convergence_check = false;
    deeper.parameters.nmax = p.parameters.nmax + 1;
    point_memory m = memory_parts(once, threads);
    const std::uint64_t again = memory_parts(deeper, threads).run;
    m.run = std::max(m.run, again);
    m.with_distance = std::max(m.with_distance, again);
    return m;
  }
  if (threads <= 0) threads = this_machine().cores;
  // The solves of a hierarchy of n_regular + 1 elements and J + 1 terms
  // (Jmax of the program's bath; a general bath's terms less one), each a
  // peak of its own while the engine is held.
  const auto solves = [&](std::int32_t J, std::int32_t n_regular, std::uint64_t held) {
    point_memory m;
    const std::uint64_t steady = direct::steady_state_bytes(J, n_regular);
    std::uint64_t needed = 0;
    if (p.solves.steady_state) needed = steady;
    if (p.solves.resolvent)
      needed = std::max(needed, direct::resolvent_bytes(J, n_regular,
                                                        static_cast<std::size_t>(p.solves.spectrum_omega.count),
                                                        threads));
    if (!p.baths.empty()) needed = std::max(needed, direct::generator_bytes(J, n_regular));
    m.run = held + needed;
    m.with_distance = m.run;
    if (!p.solves.steady_state) {
      // A relaxation point is compared with the direct equilibrium.
      m.distance_solve = steady;
      m.with_distance = held + std::max(needed, steady);
    }
    return m;
  };
  if (p.system) {
    // The fast N-level engine, and while it is held the direct solves: the
    // steady state, then the spectrum (each a peak of its own).
    point_memory m;
    std::uint64_t needed = 0;
    if (p.solves.steady_state) needed = direct::nlevel_steady_state_bytes(p.system->system, p.parameters.nmax);
    if (p.solves.resolvent)
      needed = std::max(needed, direct::nlevel_spectrum_bytes(p.system->system, p.parameters.nmax,
                                                              static_cast<std::size_t>(p.solves.spectrum_omega.count),
                                                              threads));
    m.run = m.with_distance = nlevel_memory(p) + needed;
    return m;
  }
  if (!p.baths.empty()) {
    // The general hierarchy and engine.
    const auto n_regular = static_cast<std::int32_t>(bath_elements(p) - 1);
    std::int32_t terms = 0;
    for (const auto& b : model::bath_exponents(p.baths, p.parameters.beta_hbar))
      terms += static_cast<std::int32_t>(b.exponents.size());
    // The adaptive integrator is made while the fixed-step engine that it
    // replaces still exists.
    const std::uint64_t adaptive =
        p.solves.adaptive ? evolution::adaptive_stepping_bytes(n_regular, adaptive_groups_bound(n_regular)) : 0;
    return solves(std::max(0, terms - 1), n_regular, bath_memory(p) + adaptive);
  }
  const hierarchy::hierarchy_size size = hierarchy::size_of(p.parameters.Jmax, p.parameters.nmax);
  const std::int32_t J = p.parameters.Jmax;
  const auto n_regular = static_cast<std::int32_t>(size.regular - 1);
  const std::uint64_t tables = hierarchy::table_bytes(J, size.total);
  const std::uint64_t states = 2 * evolution::slot_extent(n_regular) * sizeof(evolution::liouville_vector);
  // The fixed step's engine, or the adaptive integrator instead of it.
  const std::uint64_t engine =
      p.solves.adaptive ? evolution::adaptive_stepping_bytes(n_regular, adaptive_groups_bound(n_regular)) +
                              fastengine::adaptive_vector_bytes(J, n_regular)
                        : fastengine::propagator_bytes(J, n_regular, threads);
  return solves(J, n_regular, tables + states + engine);
}

std::uint64_t memory_of(const point& p, int threads) { return memory_parts(p, threads).with_distance; }

std::string distance_skip_note(const point& p, int threads, std::uint64_t budget) {
  const point_memory m = memory_parts(p, threads);
  if (m.distance_solve == 0 || m.with_distance <= budget) return "";
  std::string note = "skipped: the steady-state solve needs ";
  note += size_text(m.distance_solve);
  note += ", ";
  note += size_text(budget > m.run ? budget - m.run : 0);
  note += " available";
  return note;
}

std::uint64_t memory_as_run(const point& p, const machine& m) {
  const point_memory parts = memory_parts(p, m.cores);
  const std::uint64_t budget = usable_memory(m);
  if (m.memory == 0 || parts.with_distance <= budget) return parts.with_distance;
  // A point decides by the threads it gets: on fewer than all cores its
  // solve may fit after all, and it then holds up to the whole budget.
  if (memory_parts(p, 1).with_distance <= budget) return budget;
  return parts.run;
}

std::uint64_t usable_memory(const machine& m) { return m.memory / 100 * usable_memory_percent; }

std::string memory_shortfall(const study_definition& s, const machine& m) {
  if (m.memory == 0) return "";  // unknown: nothing to compare with
  const std::uint64_t budget = usable_memory(m);
  for (const point& p : s.points) {
    const std::uint64_t need = memory_parts(p, m.cores).run;
    if (need <= budget) continue;
    const std::string name = s.line_of("nmax") || !s.line_of("Jmax") ? "nmax" : "Jmax";
    std::string where = s.path;
    if (const int line = s.line_of(name)) {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
      where += ':';
      where += std::to_string(line);
    }
    return where + ": key '" + s.key_of(name) + "': point " + std::to_string(p.number) + " (Jmax = " +
           std::to_string(p.parameters.Jmax) + ", nmax = " + std::to_string(p.parameters.nmax) + ") needs " +
           size_text(need) + " of memory, more than the " + std::to_string(usable_memory_percent) +
           " % of this machine's " + size_text(m.memory) + " that a study may use (" + size_text(budget) + ")";
  }
  return "";
}

void check_memory(const study_definition& s, const machine& m) {
  const std::string why = memory_shortfall(s, m);
  if (!why.empty()) throw study_error(why);
}

std::string size_text(std::uint64_t bytes) {
  char b[64];
  if (bytes < (1u << 20)) std::snprintf(b, sizeof b, "%.0f KiB", bytes / 1024.0);
  else if (bytes < (10u << 20)) std::snprintf(b, sizeof b, "%.1f MiB", bytes / 1048576.0);
  else if (bytes < (10ull << 30)) std::snprintf(b, sizeof b, "%.0f MiB", bytes / 1048576.0);
  else std::snprintf(b, sizeof b, "%.1f GiB", bytes / 1073741824.0);
  return b;
}

}  // namespace study
