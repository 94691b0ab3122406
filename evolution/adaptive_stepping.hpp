// The error-controlled integrator's step control, shared by its plain form
// (adaptive_propagator_ref) and its fast form (fastengine::adaptive_propagator):
// a form supplies the work over all elements (lawson_dp54), this class
// chooses the steps.
//
// A call of advance(state, steps, step_count) integrates over the time
// steps * ST, the span that the fixed-step integrator covers with as many
// steps, and ends exactly there: sample times are hit exactly, and the
// runs sample the state between calls as with the fixed step.
//
// Error norm of a step: the larger of two ratios, and a step is accepted
// when it is at most 1.
//   - The largest magnitude among the real and imaginary parts of the error
//     estimate, over every component of every element, divided by
//     tolerance * (floor + m), where m is the largest such magnitude of the
//     state before and after the step.  So `tolerance` bounds the local error
//     of a step relative to the state's largest entry (about 1 for a density
//     matrix), and `floor` keeps the bound from vanishing with the state.
//   - For element 0, the reduced density matrix that every output reads:
//     each real and imaginary part's error divided by
//     tolerance * (observable_floor + its own magnitude before or after the
//     step, the larger).  A small entry of the density matrix (a coherence
//     that relaxes to a real value, a population near 0) is then held to
//     the tolerance relative to itself, down to observable_floor, and not
//     only relative to the largest entry.  The auxiliary elements, which no
//     output reads, are held by the first ratio alone.
//
// Step control: after a step with norm r, the next step is
// h * clamp(safety * r^(-1/5), min_growth, max_growth), and no larger than
// h after a rejection in the same step.  A step below minimum_step, or a
// state that does not stay finite (its error norm is then infinite and the
// step shrinks to the floor), ends the integration with an
// integration_failure.
//
// The largest step: the explicit pair is stable for the couplings between
// elements only while h times their largest rate stays inside its stability
// region (to about 3.3 on the negative real axis).  Near that edge the
// control still accepts steps, but the state carries a noise of the size of
// the tolerance that no longer dies out, and an equilibrium is never
// reached.  So the step stays below stability_reach / r (2.5 / r), where r is the
// largest rate of the couplings (the damping taken out), estimated once by
// repeated application of the couplings to a fixed vector.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "evolution/lawson_dp54.hpp"
#include "evolution/propagator.hpp"
#include "evolution/state.hpp"
#include "textout/array.hpp"

namespace evolution {

struct adaptive_options {
  double tolerance = 1e-8;
  double floor = 1e-3;
  double safety = 0.9;
  double min_growth = 0.2;
  double max_growth = 5.0;
  // The smallest step allowed; 0: a thousandth of ST.
  double minimum_step = 0;
  // The largest step allowed; 0: stability_reach over the largest rate of
  // the couplings (coupling_rate()).
  double maximum_step = 0;
  double stability_reach = 2.5;
  // Element 0's entries each against tolerance * (observable_floor + their
  // own magnitude); false: element 0 in the state's norm only.
  bool hold_observables = true;
  double observable_floor = 3e-4;
};

// True when the tolerance is one the integrator accepts: finite, > 0, < 1.
bool valid_tolerance(double tolerance);

// The integrator holds the state x, two stage states and the stage values
// K_0 .. K_7 (K_0 is allocated with the others but not used), each a whole
// hierarchy's worth of slots.
inline constexpr int adaptive_state_buffers = 3 + lawson_dp54::stages + 1;

// Bytes an integrator of a hierarchy with n_regular regular elements holds:
// its state buffers, its damping groups' factors (at most `groups` groups)
// and the group of every element.
std::uint64_t adaptive_stepping_bytes(std::int32_t n_regular, std::int64_t groups);

struct adaptive_counters {
  std::int64_t steps_taken = 0;     // accepted steps
  std::int64_t steps_rejected = 0;  // attempts repeated with a smaller step
};

// The integrator could not go on: the message names the time.
class integration_failure : public std::runtime_error {
 public:
  integration_failure(double t);
  double time() const { return t_; }

 private:
  double t_;
};

class adaptive_stepping : public propagator {
 public:
  // equations: read by the forms, must outlive the propagator.  ST: the
  // time of one fixed step (advance converts steps to time with it).
  adaptive_stepping(const hierarchy_equations& equations, double ST, adaptive_options options = {});
  // The same, keeping the equations alive for as long as the propagator.
  adaptive_stepping(std::shared_ptr<const hierarchy_equations> equations, double ST,
                    adaptive_options options = {});

  void advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) final;

  const adaptive_counters& counters() const { return counters_; }
  const adaptive_options& options() const { return options_; }
  // The estimated largest rate of the couplings, and the largest step.
  double coupling_rate() const { return coupling_rate_; }
  double maximum_step() const { return options_.maximum_step; }

 protected:
  struct attempt_result {
    lawson_dp54::magnitude error;      // of the error estimate (of K_1 for load)
    lawson_dp54::magnitude new_state;  // of Y_7 (of x for load)
    // Element 0's error against its own entries (0 where it is not met,
    // and for load).
    double observables = 0.0;
    void add(const attempt_result& o) {
      error.add(o.error);
      new_state.add(o.new_state);
      if (o.observables > observables) observables = o.observables;
    }
  };
  // The two things a form schedules over the elements, each made of the
  // sweeps below; any split of the element and group ranges gives the same
  // values.
  // x := state, K_1 := N(x) (load_elements over all elements).
  virtual attempt_result load(const hierarchy_state& state) = 0;
  // One attempted step from x: damping_sweep over all groups, then
  // first_stage_sweep, then stage_sweep for i = 2 .. 7, each over all
  // elements and each finished everywhere before the next begins.
  virtual attempt_result attempt(const lawson_dp54::step_coefficients& c) = 0;

  std::int32_t element_count() const { return equations_.n_regular() + 1; }
  std::int32_t group_count() const { return groups_.group_count(); }
  // Copies the state into x.
  void copy_in(const hierarchy_state& state);
  // K_1 := N(x) for elements [e0, e1).
  void load_elements(std::int32_t e0, std::int32_t e1, attempt_result& r);
  // The factors of damping groups [g0, g1).
  void damping_sweep(const lawson_dp54::step_coefficients& c, std::int32_t g0, std::int32_t g1);
  // Y_2 of elements [e0, e1).
  void first_stage_sweep(const lawson_dp54::step_coefficients& c, std::int32_t e0, std::int32_t e1);
  // K_i := N(Y_i) of elements [e0, e1), then their Y_(i+1), or for i = 7
  // their error estimate: stage_derivative_sweep, then stage_finish_sweep.
  void stage_sweep(const lawson_dp54::step_coefficients& c, int i, std::int32_t e0,
                   std::int32_t e1, attempt_result& r);
  // K_i := the full derivative (damping included) of Y_i, elements [e0, e1).
  void stage_derivative_sweep(int i, std::int32_t e0, std::int32_t e1);
  // With K_i holding the full derivative of Y_i: the damping taken out of
  // K_i, then Y_(i+1) or the error estimate, elements [e0, e1).
  void stage_finish_sweep(const lawson_dp54::step_coefficients& c, int i, std::int32_t e0,
                          std::int32_t e1, attempt_result& r);
  // The stage state Y_i (i = 2 .. 7) and the stage values K_i (i = 1 .. 7),
  // 8 doubles per slot, slot -1 first.
  const double* stage_input(int i) const { return y_[i % 2].data(); }
  double* stage_values(int i) { return K_[i].data(); }
  const hierarchy_equations& equations() const { return equations_; }
  const lawson_dp54::damping_groups& groups() const { return groups_; }
  // Where the attempt's Y_7 goes: the state x once the attempt is accepted.
  double* new_state_buffer() { return y_[lawson_dp54::stages % 2].data(); }
  // Called when an attempt has become the state, for a form that keeps
  // copies of its own.
  virtual void accepted() {}

 private:
  // The attempt becomes the state: x := Y_7, K_1 := K_7.
  void accept();
  bool holds(const hierarchy_state& state) const;
  double estimate_coupling_rate();
  const double* factors_of(std::int32_t e) const {
    return factors_.data() +
           lawson_dp54::factors_per_group * static_cast<std::uint64_t>(groups_.group_of(e));
  }

  std::shared_ptr<const hierarchy_equations> owned_;
  const hierarchy_equations& equations_;
  const lawson_dp54::damping_groups groups_;
  adaptive_options options_;
  double ST_;
  double h_ = 0;  // the next step to try; 0 before the first
  double x_magnitude_ = 0;
  double coupling_rate_ = 0;
  bool loaded_ = false;
  adaptive_counters counters_;
  // The state x and the stage states Y_i, in y_[i % 2] (8 doubles per slot,
  // slot -1 first and zero); K_[j] the stage values of N (element slots).
  textout::array<double> x_, y_[2];
  textout::array<double> K_[lawson_dp54::stages + 1];
  static_assert(adaptive_state_buffers == 3 + (lawson_dp54::stages + 1));
  textout::array<double> factors_;  // factors_per_group per damping group
};

}  // namespace evolution
