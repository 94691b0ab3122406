// Classical fourth-order Runge-Kutta of fixed step for the N-level
// hierarchy on the fast equations (fastengine::nlevel_equations): the twin
// of evolution::nlevel_propagator_ref.  Each stage is one pass of the
// kernel over the elements (fastengine/nlevel_kernel.hpp), the derivative
// fused with the stage's update, shared among a team of OpenMP threads in
// blocks of block_elements consecutive elements, which the threads take as
// they come free; the stages end on a barrier.
//
// Every double of the state goes through the reference's operations in its
// order, so the result is the reference's value for value (as doubles
// compare) and the same bit for bit whatever the number of threads (no
// element's arithmetic depends on which thread computes it).
#pragma once

#include <cstdint>

#include "evolution/nlevel_state.hpp"
#include "evolution/rk4.hpp"
#include "fastengine/nlevel_buffer.hpp"
#include "fastengine/nlevel_equations.hpp"

namespace fastengine {

class nlevel_propagator {
 public:
  static constexpr std::int32_t block_elements = 32;

  // `equations` must outlive the propagator.  threads: the team's size (0:
  // as many as OpenMP offers, omp_get_max_threads), at most one thread per
  // block of elements.  Throws
  // std::invalid_argument for a step ST that is not a positive finite
  // number or threads < 0, std::bad_alloc when the work buffers (four
  // packed states) cannot be allocated.
  nlevel_propagator(const nlevel_equations& equations, double ST, int threads = 0);

  int threads() const { return threads_; }

  // `steps` steps on `state` (of the equations' shape; std::invalid_argument
  // otherwise, or for steps < 0); adds one to step_count per step.  Throws
  // std::bad_alloc when the packed copy of the state cannot be allocated
  // (the state is then as it was).
  void advance(evolution::nlevel_state& state, std::int32_t steps, std::int32_t& step_count) const;

  // The same on a packed state (nlevel_equations::pack), of
  // equations.packed_doubles() doubles.
  void advance_packed(double* y, std::int32_t steps, std::int32_t& step_count) const;

 private:
  const nlevel_equations& equations_;
  nlevel_tables tables_;  // the equations' tables with this step's constants
  int threads_;
  // The work buffers, allocated once (so one propagator serves one caller
  // at a time).
  mutable aligned_doubles trial_a_, trial_b_, k1_, k23_, work_;
};

}  // namespace fastengine
