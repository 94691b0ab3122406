// Advancing a hierarchy state by a number of Runge-Kutta steps: the runs
// sample the state between two calls of advance().
#pragma once

#include <cstdint>

#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"

namespace evolution {

class propagator {
 public:
  virtual ~propagator() = default;
  // Advances `state` by `steps` steps of rk4 and adds `steps` to step_count.
  virtual void advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) = 0;
};

// The reference: rk4_step called `steps` times.
class plain_propagator final : public propagator {
 public:
  explicit plain_propagator(const hierarchy_system& system) : system_(system) {}
  void advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) override;

 private:
  hierarchy_system system_;
};

}  // namespace evolution
