// The error-controlled integrator's fast form: the plain form's sweeps
// (evolution::adaptive_stepping) split over a team of OpenMP threads, one
// parallel region per attempted step, each element's and each damping
// group's share fixed by a static schedule.  Every element goes through the
// same operations as in evolution::adaptive_propagator_ref, and the error
// and state magnitudes are maxima, which do not depend on how the elements
// are split, so both forms give the same values bit for bit with any
// number of threads.
#pragma once

#include <memory>

#include "evolution/adaptive_stepping.hpp"
#include "fastengine/team_size.hpp"

namespace fastengine {

class adaptive_propagator final : public evolution::adaptive_stepping {
 public:
  // threads > 0: always that many.  threads = 0: teams of up to the OpenMP
  // runtime's default size (never more threads than a quarter of the
  // elements, so that each has work), chosen per attempted step by a
  // team_size_tuner: the threads meet eight times per attempt, and on a busy
  // machine a smaller team waits less for members the system has preempted.
  adaptive_propagator(const evolution::hierarchy_equations& equations, double ST,
                      evolution::adaptive_options options = {}, int threads = 0);
  // The same, keeping the equations alive for as long as the propagator.
  adaptive_propagator(std::shared_ptr<const evolution::hierarchy_equations> equations, double ST,
                      evolution::adaptive_options options = {}, int threads = 0);

 private:
  attempt_result load(const evolution::hierarchy_state& state) override;
  attempt_result attempt(const evolution::lawson_dp54::step_coefficients& c) override;

  void choose_teams(int threads);
  int team();
  void record(int team, double seconds);

  int max_team_;
  std::unique_ptr<team_size_policy> policy_;
};

// The integrator of `equations` with time step ST: the plain form
// (reference, on the calling thread) or the fast one on `threads` threads
// (0: chosen per attempt).
std::unique_ptr<evolution::adaptive_stepping> make_adaptive(
    std::shared_ptr<const evolution::hierarchy_equations> equations, double ST,
    const evolution::adaptive_options& options, bool reference, int threads = 0);

}  // namespace fastengine
