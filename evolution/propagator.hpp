// Advancing a hierarchy state by a number of Runge-Kutta steps: the runs
// sample the state between two calls of advance().  The integrators of the
// program implement this interface; fastengine/engines.hpp names them.
#pragma once

#include <cstdint>

#include "evolution/state.hpp"

namespace evolution {

class propagator {
 public:
  virtual ~propagator() = default;
  // Advances `state` by `steps` steps of rk4 and adds `steps` to step_count.
  virtual void advance(hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) = 0;
};

}  // namespace evolution
