// The study file's [[bath]] tables: baths given as data instead of the
// program's bath.
//
//   [[bath]]
//   type = "underdamped"              # "drude", "underdamped" or "exponents"
//   coupling = { x = 0.5, z = 0.5 }   # Q = x sigma_x + y sigma_y + z sigma_z
//   lambda = 0.2
//   gamma = 0.1
//   omega = 1.0                       # underdamped only
//   terms = 2                         # Matsubara or Pade terms
//   decomposition = "matsubara"       # or "pade"
//   correction = false                # drude only
//
//   [[bath]]
//   type = "exponents"                # C(t) = sum ck_real e^(-vk_real t) + i sum ck_imag e^(-vk_imag t)
//   coupling = { z = 1.0 }
//   ck_real = [0.1]                   # each entry a number or { re = .., im = .. }
//   vk_real = [0.5]
//   ck_imag = [-0.05]
//   vk_imag = [0.5]
//
// beta_hbar of [parameters] is every bath's temperature, nmax the depth of
// the whole hierarchy, omega_0 and ST as for the program's bath; the
// program's own bath parameters (gamma, the couplings, Jmax) do not apply.
// The keys lambda, gamma, omega and terms of bath b (counted from 1) may be
// scanned as "bath<b>.<key>"; a scanned key is left out of its table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "model/bath.hpp"
#include "study/study_model.hpp"
#include "study/study_toml.hpp"

namespace study {

// Reads the array of [[bath]] tables (node: the root's "bath").  Throws
// study_error naming the file, the line and the key ("bath2.gamma").
bath_tables read_bath_tables(const std::string& path, const toml::node& node);

// A number or { re = .., im = .. } (key: the entry as messages name it).
model::complex complex_entry(const std::string& path, const std::string& key, const toml::node& n);
// The value of bath key `name` as a description takes it (key: as messages
// name it, "bath2.lambda"); the coupling as { x, y, z }.
model::bath_value bath_value_of(const std::string& path, const std::string& key, const std::string& name,
                                const toml::node& n);

// Whether `name` is a scanned bath key "bath<b>.<key>" of a scannable key
// (bath b need not exist: check_bath_axis says so).
bool is_bath_parameter(const std::string& name);
bool is_integer_bath_parameter(const std::string& name);
// Throws study_error when bath b does not exist, when its table sets the
// key too, or when the key does not belong to its type.
void check_bath_axis(const std::string& path, const bath_tables& t, const std::string& name, int line);
// The values of a scanned bath key: a list or a range (integers for terms).
std::vector<scan_value> bath_axis_values(const study_reader& r, const std::string& key, const std::string& name,
                                         const toml::node& value);
// Sets a scanned bath key in a point's baths.
void set_bath_parameter(std::vector<model::bath_description>& baths, const std::string& name,
                        const scan_value& v, const std::string& path, int line);

// Checks a point's baths as a whole at its beta_hbar and nmax: each
// description, its terms, the size of the hierarchy.  Throws study_error at
// `line` (or the key's own line) naming the key.
void check_point_baths(const study_definition& s, const point& p);

// The [[bath]] tables of a point, for its parameters.toml.
std::string baths_toml(const std::vector<model::bath_description>& baths);

// Propagated elements, memory and the fastest damping times ST of a point
// of general baths.
std::int64_t bath_elements(const point& p);
std::uint64_t bath_memory(const point& p);
double bath_damping_step_product(const point& p);

}  // namespace study
