// The memory of a study's points, from the estimates of the parts that
// allocate it (the hierarchy's tables, the engine, the direct solves), and
// the rule that a study's points must leave a fifth of the memory free.
#pragma once

#include <cstdint>
#include <string>

#include "study/schedule.hpp"
#include "study/study_model.hpp"

namespace study {

// The memory of a point in two parts: what its run must hold, and its peak
// with the steady-state solve that measures a relaxation point's
// equilibrium_distance, which the point leaves out where it does not fit
// (point_run.hpp).  With teams of at most `threads` threads (0: this
// machine's cores): the hierarchy's tables, the two run states and the
// engine (the fixed step's, or with integrator = "adaptive" the
// error-controlled integrator's eleven state-sized buffers, and on the
// program's bath three more for its vector kernel), and the sparse solves on
// top, the engine held meanwhile (a steady-state point's equilibrium, a
// resolvent point's spectrum; a point of [[bath]] tables assembles the
// generator in any case).
struct point_memory {
  std::uint64_t run = 0;            // without the optional solve
  std::uint64_t with_distance = 0;  // its peak with it (= run for a steady-state point)
  std::uint64_t distance_solve = 0; // the optional solve's own bytes (0: the point makes none)
};
// With convergence_check: the larger of the point's run and the run of the
// same point one level deeper (which makes no solve for the distance).
point_memory memory_parts(const point& p, int threads = 0);

// The most a run of the point holds: its peak with the optional solve.
std::uint64_t memory_of(const point& p, int threads = 0);

// Empty when point p makes no optional solve or when its peak with it fits
// `budget` bytes; otherwise why the solve is left out, for the point's
// result and the messages: "skipped: the steady-state solve needs 21.4 GiB,
// 18.6 GiB available" (what `budget` leaves beside the run).
std::string distance_skip_note(const point& p, int threads, std::uint64_t budget);

// What the point holds as it runs on m with teams of up to all its cores:
// with the optional solve where it fits the usable memory, without it where
// it fits with no team, and the whole usable memory in between (a point
// decides with the threads it gets).
std::uint64_t memory_as_run(const point& p, const machine& m);

// What a study may use of a machine: 80 % of its memory, so that the
// system, the file cache and the study itself keep the rest.
inline constexpr int usable_memory_percent = 80;
std::uint64_t usable_memory(const machine& m);

// Empty when the run of every point of s (without its optional solve) fits
// the usable memory of m with teams of up to all of m's cores; otherwise a
// message naming the first point that does not, with the key of its
// hierarchy's size.
std::string memory_shortfall(const study_definition& s, const machine& m);

// Throws study_error with memory_shortfall's message when it is not empty.
void check_memory(const study_definition& s, const machine& m);

// "812 KiB", "35.2 MiB", "20.2 GiB".
std::string size_text(std::uint64_t bytes);

}  // namespace study
