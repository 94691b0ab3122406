// heom_study: parameter studies of the two-level system, many runs of the
// program's code path at once, with a summary table and figures.
//
//   heom_study plan FILE                       the points, their sizes and cost
//   heom_study run FILE --out DIR              every point, then the summary
//   heom_study point FILE --out DIR --index N  one point on its own
//   heom_study summarize DIR                   the summary and figures again
//   heom_study submit FILE --out DIR           the points as a Slurm job array
//   heom_study status DIR                      which points are complete, queued, failed
//
// Exit status: 0 done (and --help), 1 a point failed or the figures could
// not be drawn, 2 the study, its folder or the command line cannot be used
// (docs/output-files.md lists them all).
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <limits>
#include <string>

#include "study/cli.hpp"
#include "study/study_model.hpp"

namespace {

std::string this_executable(const char* argv0) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0) : self.string();
}

std::string default_plot_command() {
  const std::string script = std::string(HEOM_SOURCE_DIR) + "/plots/plot_study.sh";
  return ::access(script.c_str(), X_OK) == 0 ? script : "";
}

}  // namespace

namespace study::cli {

const CLI::Validator& positive_count() {
  static const CLI::Validator check(
      [](const std::string& text) -> std::string {
        long long n = 0;
        std::size_t used = 0;
        try {
          n = std::stoll(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != text.size() || n < 1) return "must be a whole number of at least 1, not " + text;
        if (n > std::numeric_limits<int>::max())
          return "must be at most " + std::to_string(std::numeric_limits<int>::max()) + ", not " + text;
        return "";
      },
      "COUNT");
  return check;
}

void add_figure_options(CLI::App& sub, figure_options& o, const context& c) {
  o.plot_command = c.plot_command;
  sub.add_option("--plot-command", o.plot_command, "command that draws the figures of a study folder");
  sub.add_flag("--no-figures", o.no_figures, "write the summary only");
}

}  // namespace study::cli

int main(int argc, char** argv) {
  CLI::App app{"heom_study: parameter studies of the two-level system in a heat bath.\n"
               "Each point is one run of the simulation with the point's parameters, in its own\n"
               "folder DIR/points/NNNN/ with the program's six files; DIR/summary.csv and\n"
               "DIR/figures/ sum the study up."};
  app.require_subcommand(1);
  study::cli::context context{this_executable(argv[0]), default_plot_command()};
  study::cli::setup_plan(app, context);
  study::cli::setup_run(app, context);
  study::cli::setup_point(app, context);
  study::cli::setup_summarize(app, context);
  study::cli::setup_submit(app, context);
  study::cli::setup_status(app, context);
  // A word that names no subcommand, where one must stand, is said as such
  // (CLI11 would say only that a subcommand is required).
  if (argc > 1 && argv[1][0] != '-' &&
      app.get_subcommands([&](const CLI::App* sub) { return sub->get_name() == argv[1]; }).empty()) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      names += (names.empty() ? "" : ", ") + sub->get_name();
    std::cerr << "heom_study: unknown subcommand '" << argv[1] << "' (" << names
              << ")\nRun with --help for more information.\n";
    return 2;
  }
  try {
    app.parse(argc, argv);  // runs the subcommand given
  } catch (const CLI::ParseError& e) {
    // --help and --version end with 0; every bad command line with 2, the
    // status of any input that cannot be used (CLI11's own codes, 105 to
    // 109, would each need explaining).
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const study::study_error& e) {
    std::cerr << "heom_study: " << e.what() << "\n";
    return 2;
  }
  return context.status;
}
