// The error-controlled integrator's fast form: the plain form's sweeps
// (evolution::adaptive_stepping) split over a team of OpenMP threads, one
// parallel region per attempted step, each element's and each damping
// group's share fixed by a static schedule.  Every element goes through the
// same operations as in evolution::adaptive_propagator_ref, and the error
// and state magnitudes are maxima, which do not depend on how the elements
// are split, so both forms give the same values bit for bit with any
// number of threads.
//
// On the program's equations each stage is one pass of the vector kernel
// lawson_kernel (AVX2 where the processor has it) over a thread's elements:
// the fixed step's right-hand side fused with the stage combinations, every
// element by the plain form's operations, with the stage states and values
// kept in the kernel's split layout (four real parts, then four imaginary
// parts per slot) throughout.  The damping factors of a step size are kept
// for the two step sizes last used: the step control returns to the
// largest step, and to the step that ends a sample span, again and again,
// and an attempt with kept factors starts without waiting for the team.
#pragma once

#include <memory>

#include "evolution/adaptive_stepping.hpp"
#include "fastengine/lawson_kernel.hpp"
#include "fastengine/rk4_kernel.hpp"
#include "fastengine/team_size.hpp"

namespace fastengine {

class adaptive_propagator final : public evolution::adaptive_stepping {
 public:
  // threads > 0: always that many.  threads = 0: teams of up to the OpenMP
  // runtime's default size (never more threads than a quarter of the
  // elements, so that each has work), chosen for every chunk of
  // chunk_attempts attempts by a team_size_tuner: the threads meet six to
  // eight times per attempt, and on a busy machine a smaller team waits less
  // for members the system has preempted.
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
  // Attempts that found their step size's damping factors kept.
  std::int64_t factor_reuses() const { return factor_reuses_; }

 private:
  attempt_result load(const evolution::hierarchy_state& state) override;
  attempt_result attempt(const evolution::lawson_dp54::step_coefficients& c) override;
  void accepted() override;

  void choose_teams(int threads);
  void choose_kernel(instruction_set set);
  attempt_result plain_attempt(const evolution::lawson_dp54::step_coefficients& c);
  template <class Body>
  attempt_result on_timed_team(Body&& body);
  // The team of the next attempt: chunk_attempts attempts in turn run with
  // one choice of the tuner, which is given their mean time.
  int team();
  void record(int team, double seconds);
  static constexpr int chunk_attempts = 8;
  struct chunk {
    int team = 1;
    int left = 0;  // attempts of the chunk still to run
    int timed = 0;
    double seconds = 0;
  };
  chunk chunk_;

  int max_team_;
  std::unique_ptr<team_size_policy> policy_;
  bool vector_ = false;
  kernel_tables tables_;
  lawson_kernel kernel_{};
  // The split-layout buffers (x, Y_i in y_[i % 2], K_1 .. K_7) and the
  // pointers the kernel takes, the new state's pointer set per attempt.
  textout::array<double> x_, y_[2], K_[evolution::lawson_dp54::stages + 1], first_error_;
  lawson_buffers buffers_;
  // Each element's damping (re, im) and group.
  textout::array<double> damping_;
  textout::array<std::int32_t> group_;
  // The damping factors of the two step sizes last used, and which of them
  // was used last.
  struct kept_factors {
    double h = 0;
    bool valid = false;
    textout::array<double> values;
  };
  kept_factors kept_[2];
  int last_kept_ = 0;
  std::int64_t factor_reuses_ = 0;
};

// Bytes the fast form holds beside adaptive_stepping_bytes on the program's
// hierarchy: the kernel's tables, its split-layout buffers, each element's
// damping and group, and two sets of damping factors (at most one group per
// element).
std::uint64_t adaptive_vector_bytes(std::int32_t Jmax, std::int32_t n_regular);

// The integrator of `equations` with time step ST: the plain form
// (reference, on the calling thread) or the fast one on `threads` threads
// (0: chosen per attempt).
std::unique_ptr<evolution::adaptive_stepping> make_adaptive(
    std::shared_ptr<const evolution::hierarchy_equations> equations, double ST,
    const evolution::adaptive_options& options, bool reference, int threads = 0);

}  // namespace fastengine
