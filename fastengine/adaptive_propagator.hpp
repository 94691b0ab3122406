// The error-controlled integrator's fast form: the plain form's sweeps
// (evolution::adaptive_stepping) split over a team of OpenMP threads, one
// parallel region per attempted step, each element's and each damping
// group's share fixed by a static schedule.  Every element goes through the
// same operations as in evolution::adaptive_propagator_ref, and the error
// and state magnitudes are maxima, which do not depend on how the elements
// are split, so both forms give the same values bit for bit with any
// number of threads.
//
// On the program's equations the right-hand side of the stages comes from
// the fixed step's vector kernel (rk4_kernel: AVX2 where the processor has
// it), which forms every element's derivative by the plain form's
// operations; the stage states are mirrored in the kernel's split layout
// (four real parts, then four imaginary parts per slot) for it, and its
// results are copied back, exactly, into the plain form's layout.
#pragma once

#include <memory>

#include "evolution/adaptive_stepping.hpp"
#include "fastengine/rk4_kernel.hpp"
#include "fastengine/team_size.hpp"

namespace fastengine {

class adaptive_propagator final : public evolution::adaptive_stepping {
 public:
  // threads > 0: always that many.  threads = 0: teams of up to the OpenMP
  // runtime's default size (never more threads than a quarter of the
  // elements, so that each has work), chosen per attempted step by a
  // team_size_tuner: the threads meet eight times per attempt, and on a busy
  // machine a smaller team waits less for members the system has preempted.
  // set: the vector kernel's instruction set on the program's equations.
  adaptive_propagator(const evolution::hierarchy_equations& equations, double ST,
                      evolution::adaptive_options options = {}, int threads = 0,
                      instruction_set set = best_instruction_set());
  // The same, keeping the equations alive for as long as the propagator.
  adaptive_propagator(std::shared_ptr<const evolution::hierarchy_equations> equations, double ST,
                      evolution::adaptive_options options = {}, int threads = 0,
                      instruction_set set = best_instruction_set());

  // The vector kernel's name, or "" where the equations are not the
  // program's (the plain form's element code then).
  const char* kernel_name() const { return vector_ ? kernel_.name : ""; }

 private:
  attempt_result load(const evolution::hierarchy_state& state) override;
  attempt_result attempt(const evolution::lawson_dp54::step_coefficients& c) override;

  void choose_teams(int threads);
  void choose_kernel(instruction_set set);
  // Stage i's derivatives of elements [e0, e1) into K_i, then their Y_(i+1)
  // mirrored in the split layout.
  void vector_derivatives(int i, std::int32_t e0, std::int32_t e1);
  void mirror(int i, std::int32_t e0, std::int32_t e1);
  int team();
  void record(int team, double seconds);

  int max_team_;
  std::unique_ptr<team_size_policy> policy_;
  bool vector_ = false;
  kernel_tables tables_;
  kernel kernel_{};
  // Y_i in the split layout in split_[i % 2]; the kernel's results in out_.
  textout::array<double> split_[2], out_;
};

// Bytes the fast form holds beside adaptive_stepping_bytes on the program's
// hierarchy: the kernel's tables and three split-layout buffers.
std::uint64_t adaptive_vector_bytes(std::int32_t Jmax, std::int32_t n_regular);

// The integrator of `equations` with time step ST: the plain form
// (reference, on the calling thread) or the fast one on `threads` threads
// (0: chosen per attempt).
std::unique_ptr<evolution::adaptive_stepping> make_adaptive(
    std::shared_ptr<const evolution::hierarchy_equations> equations, double ST,
    const evolution::adaptive_options& options, bool reference, int threads = 0);

}  // namespace fastengine
