// heom_study summarize DIR: DIR/summary.csv and DIR/figures/ again, from
// the points as they are.
#include <iostream>
#include <memory>

#include "study/cli.hpp"
#include "study/folder.hpp"
#include "study/summary.hpp"

namespace study::cli {

namespace {

struct summarize_options {
  std::string dir;
  figure_options figures;
};

int run_summarize(const summarize_options& o) {
  const study_definition s = study_of_folder(o.dir);
  // Not while a local run or a submission writes the folder.
  const folder_lock lock(o.dir, folder_lock::kind::study_writer);
  int failed = 0, incomplete = 0;
  const bool drawn = write_summary(s, o.dir, o.figures.command(), &failed, &incomplete);
  // The status says whether the summary (and its figures) were written, as
  // a batch system's summary job after failed tasks relies on; the points
  // that are not ok are named here and in the summary's rows.
  if (failed > 0 || incomplete > 0)
    std::cerr << "heom_study: " << o.dir << "/summary.csv lists " << failed << " failed and " << incomplete
              << " incomplete " << (failed + incomplete == 1 ? "point" : "points") << "\n";
  return drawn ? 0 : 1;
}

}  // namespace

void setup_summarize(CLI::App& app, context& c) {
  auto o = std::make_shared<summarize_options>();
  CLI::App* sub = app.add_subcommand("summarize", "write DIR/summary.csv and DIR/figures/ from the points");
  sub->add_option("DIR", o->dir, "study folder")->required();
  add_figure_options(*sub, o->figures, c);
  sub->callback([o, &c] { c.status = run_summarize(*o); });
}

}  // namespace study::cli
