// The fast twin of evolution::equations_propagator_ref for general baths:
// each chunk of steps runs in one parallel region, every thread owning a
// contiguous block of elements of about equal cost; a stage computes the
// derivative of an element fused with its trial or final update, the two
// trial states alternate, and the team meets at a barrier between stages.
// The element kernel reads compact link lists and takes each neighbour once
// for all four components; every component goes through the reference's
// operations in the reference's order, so the results are value for value
// those of the plain propagator, whatever the number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "evolution/general_equations.hpp"
#include "evolution/propagator.hpp"

namespace fastengine {

class equations_propagator final : public evolution::propagator {
 public:
  static constexpr std::int32_t chunk_steps = 100;
  // The least work (in 4x4 products per stage) a thread of the team gets.
  // (The tests lower it to share small hierarchies out.)
  static constexpr std::int64_t min_cost_per_thread = 3000;
  // threads = 0: the OpenMP runtime's default team size; at most so many
  // threads that each has min_cost_per_thread of work.  `equations` must
  // outlive the propagator.
  equations_propagator(const evolution::general_equations& equations, double ST, int threads = 0,
                       std::int64_t min_cost = min_cost_per_thread);
  void advance(evolution::hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) override;


 private:
  void element(const double* in, std::int32_t e, double* out) const;

  const evolution::general_equations& equations_;
  double ST_;
  int threads_;
  std::int64_t min_cost_;
  // Per element: its down links (slot, n, term) and, per bath, its up links.
  std::vector<std::int64_t> down_begin_;
  std::vector<std::int32_t> down_slot_, down_term_;
  std::vector<double> down_n_;
  std::vector<std::int64_t> up_begin_;  // per (element, bath)
  std::vector<std::int32_t> up_slot_;
  std::vector<std::int64_t> cost_prefix_;
  std::vector<double> trial_a_, trial_b_, k1_, k23_;
};

}  // namespace fastengine
