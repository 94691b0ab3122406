// heom_study status DIR: the points that are complete, running, pending,
// failed or incomplete.
#include <iostream>
#include <memory>

#include "study/cli.hpp"
#include "study/slurm.hpp"

namespace study::cli {

void setup_status(CLI::App& app, context& c) {
  auto dir = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("status", "the points that are complete, running, pending and failed");
  sub->add_option("DIR", *dir, "study folder")->required();
  sub->callback([dir, &c] {
    std::cout << slurm_status(*dir);
    c.status = 0;
  });
}

}  // namespace study::cli
