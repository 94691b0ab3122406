// Where the bath's constants do not exist.  x cot x, x = beta_hbar gamma / 2,
// has poles at x = m pi, and the k-th Matsubara term 2x^2 / (pi^2 k^2 - x^2)
// one where the k-th Matsubara frequency equals gamma.  A run on such
// parameters computes infinities from its first step.
#pragma once

#include <string>

#include "model/parameters.hpp"

namespace model {

// Empty when every constant derive_constants computes from `p` is finite
// and away from a pole; otherwise what goes wrong, e.g. "cot has a pole at
// beta_hbar*gamma/2 = 3.14159...".  Near means within a relative 1e-9.
std::string bath_constant_pole(const fixed_parameters& p);

}  // namespace model
