// The memory of a study's points, from the estimates of the parts that
// allocate it (the hierarchy's tables, the engine, the direct solves), and
// the rule that a study's points must leave a fifth of the memory free.
#pragma once

#include <cstdint>
#include <string>

#include "study/schedule.hpp"
#include "study/study_model.hpp"

namespace study {

// Bytes a run of the point holds at its peak with teams of at most
// `threads` threads (0: this machine's cores): the hierarchy's tables, the
// two run states and the engine (the fixed step's, or with integrator =
// "adaptive" the error-controlled integrator's eleven state-sized buffers,
// and on the program's bath three more for its vector kernel),
// and the sparse solves on top (every point
// solves for the steady state, and a resolvent point for its spectrum; the
// engine is held meanwhile).
std::uint64_t memory_of(const point& p, int threads = 0);

// What a study may use of a machine: 80 % of its memory, so that the
// system, the file cache and the study itself keep the rest.
inline constexpr int usable_memory_percent = 80;
std::uint64_t usable_memory(const machine& m);

// Empty when every point of s fits the usable memory of m with teams of up
// to all of m's cores; otherwise a message naming the first point that does
// not, with the key of its hierarchy's size.
std::string memory_shortfall(const study_definition& s, const machine& m);

// Throws study_error with memory_shortfall's message when it is not empty.
void check_memory(const study_definition& s, const machine& m);

// "812 KiB", "35.2 MiB", "20.2 GiB".
std::string size_text(std::uint64_t bytes);

}  // namespace study
