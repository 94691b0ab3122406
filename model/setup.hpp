// Start-up of the model: constants, operators and the parameter report.
#pragma once

#include <cstdint>

#include "model/parameters.hpp"
#include "model/superoperator.hpp"

namespace model {

struct model_data {
  model_parameters params;
  liouville_operators ops;
};

// Builds the superoperators from the (already derived) parameters.
liouville_operators build_operators(const model_parameters& p);

// Writes the parameter report (console, then output.txt), the hierarchy-size
// advice and the operator dumps (console).
void write_parameter_report(const model_parameters& p, const liouville_operators& ops,
                            std::int32_t n_total);

// The hierarchy-size advice alone (console): a rough judgement of whether
// Jmax and nmax are large enough.  Part of write_parameter_report.
void write_size_check(const model_parameters& p);

// The depth that advice recommends for a hierarchy of depth nmax: at least
// 5 below 5, at least 2 from there on.
std::int32_t recommended_depth(std::int32_t nmax);

// The whole start-up: derive_constants, build_operators, write_parameter_report.
void setup_model(model_data& model, std::int32_t n_total);

}  // namespace model
