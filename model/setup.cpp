// The model's start-up: constants, operators, report.
#include "model/setup.hpp"

namespace model {

void setup_model(model_data& model, std::int32_t n_total) {
  derive_constants(model.params);
  model.ops = build_operators(model.params);
  write_parameter_report(model.params, model.ops, n_total);
}

}  // namespace model
