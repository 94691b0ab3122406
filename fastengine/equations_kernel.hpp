// The element kernel of the general-bath fast engine
// (fastengine::equations_propagator): the right-hand side of
// evolution::general_equations fused with the Runge-Kutta stage updates,
// over a contiguous range of elements, on slots in the split layout of
// fastengine/rk4_kernel.hpp (four real parts, then four imaginary parts).
//
// Every component goes through the operations of
// general_equations::derivative in their order, every product of an
// operator formed, but for the up operators of baths on real couplings,
// whose real parts are zero: their products by those zeros are left out
// where that cannot change a result (see lean_result_exact in
// fastengine/equations_kernel_impl.hpp), and formed where it could.
//
// The link lists have one length for every element: a link that does not
// exist points to the zero slot.  In a bath's sum that is exact, since the
// sum starts at +0 and so is never -0, and adding a zero to anything else
// leaves it as it is; an up neighbour (weight 1) is added, not multiplied.
// A product of its own (an operator applied to a down neighbour, or to a
// bath's sum) is formed only where the reference forms it.
#pragma once

#include <cstdint>
#include <vector>

#include "evolution/general_equations.hpp"
#include "evolution/rk4.hpp"
#include "fastengine/rk4_kernel.hpp"
#include "textout/array.hpp"

namespace fastengine {

// Everything the kernel reads besides the states, set up once.  Slots are
// given as offsets in doubles into a buffer whose slot -1 comes first.
struct equations_kernel_tables {
  std::int32_t terms = 0, baths = 0, elements = 0;
  split_operator self{};
  std::vector<split_operator> down;  // by term
  std::vector<split_operator> up;    // by bath
  // imaginary_operator when every up operator's real part is zero (every
  // bath on a real coupling), else complex_operator.
  int up_kind = complex_operator;
  // The terms of bath b are first_term[b] .. first_term[b + 1] - 1 (term k
  // is of bath term_bath[k]); folded[k] tells whether term k's down
  // neighbour joins its bath's sum instead of taking a product of its own.
  std::vector<std::int32_t> first_term, term_bath;
  std::vector<std::uint8_t> folded;
  // Per element, 2 terms links: plus_link(k), minus_link(k) for every term
  // k (as for the program's kernel: 0 is the zero slot, and no link).
  textout::array<std::int32_t> links;
  // Per element and term (term fastest): n_k, and n_k c_k for a folded term.
  textout::array<double> level, weight;
  textout::array<double> damping_re, damping_im;  // per element
  // Per element and bath (bath fastest): whether the bath's sum has an entry.
  textout::array<std::uint8_t> has_sum;
  // Per element: the relative cost of its stage (for cutting the elements
  // into tiles), and the 4x4 products of all elements.
  std::vector<double> cost;
  std::int64_t products = 0;
  evolution::step_sizes h{};

  link_table link_view() const { return {links.data(), 2 * terms, elements}; }
};

// Throws std::length_error, before anything is allocated, when the
// hierarchy's offsets do not fit (kernel_offsets_fit, 2 terms links each).
equations_kernel_tables make_equations_kernel_tables(const evolution::general_equations& equations, double ST);

// Stage 1..4 (as in stage_function of fastengine/rk4_kernel.hpp) over the
// elements of the plan, fetching early what it names.
using equations_stage_function = void (*)(const equations_kernel_tables& t, int stage, const prefetch_plan& plan,
                                          const stage_buffers& b);

// The stage for these tables (built for their numbers of terms and baths
// where they are few).
equations_stage_function equations_stage(const equations_kernel_tables& t, instruction_set set);

}  // namespace fastengine
