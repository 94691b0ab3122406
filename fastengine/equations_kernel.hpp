// The element kernel of the general-bath fast engine
// (fastengine::equations_propagator): the right-hand side of
// evolution::general_equations fused with the Runge-Kutta stage updates,
// over a contiguous range of elements, on slots in the split layout of
// fastengine/rk4_kernel.hpp (four real parts, then four imaginary parts).
//
// Every component goes through the operations of
// general_equations::derivative in their order, every product formed.
#pragma once

#include <cstdint>
#include <vector>

#include "evolution/general_equations.hpp"
#include "evolution/rk4.hpp"
#include "fastengine/rk4_kernel.hpp"

namespace fastengine {

// Everything the kernel reads besides the states, set up once.  Slots are
// given as offsets in doubles into a buffer whose slot -1 comes first.
struct equations_kernel_tables {
  split_operator self{};
  std::vector<split_operator> down;  // by term
  std::vector<split_operator> up;    // by bath
  std::vector<double> damping_re, damping_im;  // by element
  // Element e's down links that take a product of their own are
  // down_begin[e] .. down_begin[e + 1] - 1: slot, n, term.
  std::vector<std::int64_t> down_begin;
  std::vector<std::int32_t> down_slot, down_term;
  std::vector<double> down_n;
  // Bath b's sum for element e (e * baths + b): slots with their weights,
  // in the reference's order.
  std::int32_t baths = 0;
  std::vector<std::int64_t> sum_begin;
  std::vector<std::int32_t> sum_slot;
  std::vector<double> sum_weight;
  // 4x4 products per element (for cutting the elements into tiles of equal
  // cost): cost_prefix[e] for the elements before e.
  std::vector<std::int64_t> cost_prefix;
  evolution::step_sizes h{};
};

equations_kernel_tables make_equations_kernel_tables(const evolution::general_equations& equations, double ST);

// Stage 1..4 (as in stage_function of fastengine/rk4_kernel.hpp) over the
// elements [lo, hi).
using equations_stage_function = void (*)(const equations_kernel_tables& t, int stage, std::int32_t lo,
                                          std::int32_t hi, const stage_buffers& b);

equations_stage_function equations_stage(instruction_set set);

}  // namespace fastengine
