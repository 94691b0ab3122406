// The bath of the sequence and two-dimensional tests: pure dephasing (a
// longitudinal coupling only) at a high temperature, with the cutoff gamma
// setting how fast the bath forgets (gamma = 5: a correlation time of 0.2;
// gamma = 0.02: quasi-static over the delays).
#pragma once

#include "model/parameters.hpp"

namespace test_driver {

inline model::fixed_parameters dephasing(double gamma) {
  model::fixed_parameters p;
  p.coupling_transverse = 0.0;
  p.coupling_longitudinal = 0.3;
  p.gamma = gamma;
  p.beta_hbar = 0.5;
  p.Jmax = 0;
  p.nmax = 6;
  return p;
}

}  // namespace test_driver
