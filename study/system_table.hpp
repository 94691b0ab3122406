// The study file's [system] table, a system of any number of levels, and
// the [[bath]] tables beside it in their N-level form:
//
//   [system]
//   units = "cm-1"                  # or "omega0" (the default)
//   hamiltonian = [[12410, -87.7], [-87.7, 12530]]   # rows; an entry is a number or { re, im }
//   temperature = 300               # kelvin with "cm-1", beta_hbar with "omega0"
//   initial = { site = 1 }          # or { populations = [...] }, { state = [[...]] }, "equilibrium" (the default)
//   dipole = [1.0, -0.3]            # the sites' transition dipoles, or `dipole_operator = [[...]]`
//
//   [[bath]]
//   type = "drude"
//   coupling = { site = 1 }         # |1><1|; a Hermitian matrix [[...]]; "each site"; { x, y, z } for two levels
//   lambda = 35
//   gamma = 106.17                  # or tau_c = 50 (a time: fs with "cm-1")
//   terms = 2
//   decomposition = "pade"
//
// N is the Hamiltonian's number of rows (the sites, counted from 1).  With
// `dipole` a ground level 0 of energy 0 is added below the sites, with
// mu = sum_m d_m (|0><m| + |m><0|); the system then has N + 1 levels, the
// baths' couplings, the Hamiltonian and the initial state (given on the
// sites) have a zero row and column 0.  `dipole_operator` is a Hermitian
// N x N matrix on the Hamiltonian's own levels.  Every value is held in the
// code's units (model/units.hpp): energies, rates and a Drude lambda as
// angular frequencies, an underdamped lambda as energy^(3/2), a bath of
// exponents' ck as energy squared, tau_c as the rate 1/tau_c.  The temperature is needed by the baths and by "equilibrium".
// The bath keys other than coupling and tau_c are read as the two-level
// [[bath]] tables read them (study/bath_table.hpp, model/bath.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "model/bath.hpp"
#include "model/square_matrix.hpp"
#include "model/system.hpp"
#include "model/units.hpp"

namespace study {

enum class initial_kind { equilibrium, site, populations, state };

// One [[bath]] table of an N-level system.
struct system_bath_table {
  model::bath_description description;          // its terms (its Pauli coupling unused but for { x, y, z })
  std::vector<model::square_matrix> couplings;  // on the system's levels: one, or one per site for "each site"
  bool each_site = false;
};

struct system_description {
  model::unit_system units = model::unit_system::omega0;
  std::int32_t sites = 0;             // N, the Hamiltonian's rows as written
  bool ground_level = false;          // level 0 added by `dipole`
  std::optional<double> temperature;  // as written (K, or beta_hbar)
  double beta_hbar = 0.0;             // in the code's time unit; 0 without a temperature
  initial_kind initial = initial_kind::equilibrium;
  model::square_matrix initial_state;           // on the system's levels; empty for "equilibrium"
  std::optional<model::square_matrix> dipole;   // on the system's levels
  std::vector<system_bath_table> baths;
  model::nlevel_system system;        // checked; baths of "each site" one per site, in order
  std::map<std::string, int> lines;   // key as messages name it ("system.temperature", "bath1.lambda") -> line
};

// Tolerances of the initial state's checks: |trace - 1| and the most
// negative eigenvalue.
inline constexpr double initial_trace_tolerance = 1e-12;
inline constexpr double initial_eigenvalue_tolerance = 1e-12;

// Reads root's [system] table and its [[bath]] tables (if any).  Throws
// study_error with FILE:LINE: key 'KEY': WHAT for every value it refuses.
system_description read_system_table(const std::string& path, const toml::table& root);

}  // namespace study
