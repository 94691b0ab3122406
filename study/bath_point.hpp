// A point of general baths ([[bath]] tables): the program's sequence of
// stages (relaxation or steady state, pulse, decay, transform, resolvent)
// on the hierarchy over every term of every bath, with the general fast
// engine.  The files have the program's layout; the console starts with the
// baths' terms instead of the program's parameter report.
#pragma once

#include "study/solve_point.hpp"

namespace study {

// Also writes bath_spectral_density.dat (omega and each bath's J) and
// bath_correlation.dat (t and each bath's C(t) from its exponential terms
// and from the integral of its J), for plots/plot_baths.sh.
point_results compute_bath_point(const point& p, bool distance_solve = true);

std::string bath_spectral_density_file(const std::vector<model::bath_description>& baths);
std::string bath_correlation_file(const std::vector<model::bath_description>& baths, double beta_hbar);

}  // namespace study
