// heom_study run FILE --out DIR: every point that is not complete, then the
// summary and the figures.
#include <memory>

#include "study/cli.hpp"
#include "study/local_run.hpp"
#include "study/study_file.hpp"

namespace study::cli {

namespace {

struct run_command_options {
  std::string file, dir;
  int concurrent = 0, threads = 0;
  figure_options figures;
};

// Hands the command line over to run_study, whose return value becomes the exit status; the
// program's own path goes along from the context.
int run_run(const run_command_options& o, const context& c) {
  const study_definition s = read_study(o.file);
  run_options options;
  options.concurrent = o.concurrent;
  options.threads = o.threads;
  options.executable = c.executable;
  // Empty under --no-figures, whatever --plot-command says.
  options.plot_command = o.figures.command();
  return run_study(s, o.dir, options);
}

}  // namespace

void setup_run(CLI::App& app, context& c) {
  auto o = std::make_shared<run_command_options>();
  CLI::App* sub = app.add_subcommand("run", "run every point that is not complete, then write the summary and figures");
  sub->add_option("FILE", o->file, "study file (TOML)")->required();
  sub->add_option("--out", o->dir, "study folder")->required();
  sub->add_option("--concurrent", o->concurrent, "points at once (default: by the machine)")->check(positive_count());
  sub->add_option("--threads", o->threads, "threads per point (default: by the machine)")->check(positive_count());
  add_figure_options(*sub, o->figures, c);
  // The options are shared with the callback because parsing happens after this function returns;
  // c is captured by reference, so it must still exist then, and its executable is read only at
  // that time.
  sub->callback([o, &c] { c.status = run_run(*o, c); });
}

}  // namespace study::cli
