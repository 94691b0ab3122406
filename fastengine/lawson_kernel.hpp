// The error-controlled integrator's element work in the fixed step's split
// layout (four real parts, then four imaginary parts per slot): each stage's
// right-hand side (the fixed step's element kernel, rk4_kernel) fused with
// the Lawson stage combinations of evolution::lawson_dp54, one element at a
// time, with vector instructions across the four components.
//
// Every element goes through the operations of the plain form's
// lawson_dp54 functions in their order (remove_damping, stage_state,
// element_error), lane by lane, without fused multiply-add, so the values
// are those of evolution::adaptive_propagator_ref bit for bit; the stage
// states and values stay in the split layout from stage to stage, and only
// the new state Y_7 is written in the state's layout as well.
#pragma once

#include <cstdint>

#include "evolution/lawson_dp54.hpp"
#include "fastengine/rk4_kernel.hpp"

namespace fastengine {

// The integrator's buffers, each with the slots -1 .. n_regular in the
// split layout (slot -1 zero), and the new state in the state's layout.
struct lawson_buffers {
  double* x = nullptr;                                         // the state x
  double* y[2] = {};                                           // Y_i in y[i % 2]
  double* K[evolution::lawson_dp54::stages + 1] = {};          // K_1 .. K_7 (K[0] unused)
  double* new_state = nullptr;  // Y_7 again, (re, im) interleaved per component
  double* first_error = nullptr;  // element 0's error estimate (8 doubles, split)
};

// What the combinations read per element besides the buffers.
struct lawson_elements {
  const double* damping = nullptr;      // re, im of each element's damping
  const std::int32_t* group = nullptr;  // each element's damping group
  // lawson_dp54::factors_per_group doubles per group, for the step at hand.
  const double* factors = nullptr;
};

using lawson_magnitude = evolution::lawson_dp54::magnitude;

// K_1 := N(x) of the elements [lo, hi), and the magnitudes of x and K_1.
using lawson_load_function = void (*)(const kernel_tables& t, const lawson_elements& d,
                                      std::int32_t lo, std::int32_t hi, const lawson_buffers& b,
                                      lawson_magnitude& state, lawson_magnitude& values);
// Y_2 of the elements [lo, hi) from x and K_1.
using lawson_first_function = void (*)(const lawson_elements& d,
                                       const evolution::lawson_dp54::step_coefficients& c,
                                       std::int32_t lo, std::int32_t hi, const lawson_buffers& b);
// Stage i (2 .. 7) of the elements [lo, hi): K_i := N(Y_i), then Y_(i+1)
// (for i = 6 also in b.new_state, its magnitude into `state`) or, for
// i = 7, the error estimate's magnitude into `error` (and element 0's
// estimate into b.first_error).
using lawson_stage_function = void (*)(const kernel_tables& t, const lawson_elements& d,
                                       const evolution::lawson_dp54::step_coefficients& c, int i,
                                       std::int32_t lo, std::int32_t hi, const lawson_buffers& b,
                                       lawson_magnitude& state, lawson_magnitude& error);

struct lawson_kernel {
  const char* name;
  lawson_load_function load;
  lawson_first_function first;
  lawson_stage_function stage;
};

// The kernel for the operator kinds of `t` in the given instruction set.
lawson_kernel make_lawson_kernel(const kernel_tables& t, instruction_set set);

}  // namespace fastengine
