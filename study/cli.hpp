// The subcommands of heom_study, one file each (cli_plan.cpp, cli_run.cpp,
// ...): the options of a subcommand, a setup that declares them on the
// application and runs the subcommand when it is given, and the run itself.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace study::cli {

// What every subcommand may need besides its options, and where it leaves
// its exit status.
struct context {
  std::string executable;    // this program, by its absolute path where known
  std::string plot_command;  // the default command that draws a study's figures
  int status = 2;
};

void setup_plan(CLI::App& app, context& c);
void setup_run(CLI::App& app, context& c);
void setup_point(CLI::App& app, context& c);
void setup_summarize(CLI::App& app, context& c);
void setup_submit(CLI::App& app, context& c);
void setup_status(CLI::App& app, context& c);

// The check of a count option (--threads, --concurrent, --max-running): a
// whole number from 1 to the largest int; otherwise "--threads: must be a
// whole number of at least 1, not 0".
const CLI::Validator& positive_count();

// The options --plot-command and --no-figures of the subcommands that draw
// figures.
struct figure_options {
  std::string plot_command;
  bool no_figures = false;
  std::string command() const { return no_figures ? std::string() : plot_command; }
};
void add_figure_options(CLI::App& sub, figure_options& o, const context& c);

}  // namespace study::cli
