// The fixed parameters of the two-level system and its bath, and the
// constants derived from them once at start-up.
#pragma once

#include <complex>
#include <cstdint>

#include "textout/array.hpp"

namespace model {

// The parameters of a run.  The defaults are the program's fixed values,
// the one place to change the physics of the program; other runs (studies,
// tests) start from these and change what they need.
struct fixed_parameters {
  double omega_0 = 1.0;                // angular frequency of the two-level system
  double delta = 0.0;                  // printed only
  double zeta = 1.0;                   // system-bath coupling strength, printed only
  double gamma = 0.1;                  // damping rate of the bath correlation
  double beta_hbar = 3.0;              // inverse temperature times hbar, units 1/omega_0
  double coupling_longitudinal = 1.0;  // diagonal part of the coupling operator
  double coupling_transverse = 1.0;    // off-diagonal part of the coupling operator
  std::int32_t Jmax = 3;               // number of Matsubara terms
  std::int32_t nmax = 15;              // hierarchy depth
  double ST = 0.01;                    // integration time step
};

// The fixed parameters with the constants derived from them.
struct model_parameters : fixed_parameters {
  // ---- derived constants, written by derive_constants() ----
  double pi_single = 0;              // pi rounded to single precision
  double two_pi_single = 0;          // 2 pi rounded to single precision
  double half_beta_hbar_gamma = 0;   // x = beta_hbar*gamma/2
  double x_squared = 0;              // x*x
  double two_x_squared = 0;          // 2*x*x
  double pi_single_squared = 0;      // pi_single*pi_single
  double x_cot_x = 0;                // (cos x / sin x) * x
  double one_minus_x_cot_x = 0;
  double gamma_x_cot_x = 0;
  double inv_beta_hbar = 0;          // 1/beta_hbar
  double gamma_squared_half = 0;     // gamma*gamma/2
  double matsubara_remainder = 0;    // Matsubara sum beyond Jmax
  double sigma_coeff_cc = 0;
  std::complex<double> sigma_coeff_ac{};
  std::complex<double> theta_coeff_c{};
  double theta_coeff_a = 0;
  textout::array<double> rate;       // rate[0] = gamma, rate[k] = k-th Matsubara frequency
};

// Computes every derived constant and the rate array of `p` from its fixed
// parameters, in the program's operation order.
void derive_constants(model_parameters& p);

}  // namespace model
