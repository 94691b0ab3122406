// heom_study point FILE --out DIR --index N: one point of a study on its
// own, into the study's folder (what each task of a Slurm array runs).
#include <iostream>
#include <memory>

#include "study/cli.hpp"
#include "study/folder.hpp"
#include "study/point_run.hpp"
#include "study/study_file.hpp"
#include "study/summary.hpp"

namespace study::cli {

namespace {

struct point_options {
  std::string file, dir;
  long long index = -1;
  int threads = 0;
};

// The point numbered `index`, or a message that gives the valid numbers.
const point& point_numbered(const study_definition& s, long long index) {
  if (index < 0 || index >= static_cast<long long>(s.points.size()))
    throw study_error(s.path + ": there is no point " + std::to_string(index) + ": the study's " +
                      count_of(s.points.size(), "point") +
                      (s.points.size() == 1 ? " is number 0"
                                            : " are numbered 0 to " + std::to_string(s.points.size() - 1)));
  return s.points[static_cast<std::size_t>(index)];
}

int run_point_command(const point_options& o) {
  const study_definition s = read_study(o.file);
  const point& p = point_numbered(s, o.index);
  prepare_folder(o.dir, s);
  // Refused while a local run of the study computes its points (unless
  // this process is one of them).
  const folder_lock lock(o.dir, folder_lock::kind::point_writer);
  if (point_is_complete(o.dir, p.number)) {
    std::cerr << "heom_study: point " << p.number << " is complete already\n";
    return 0;
  }
  const point_outcome out = run_point(s, p, o.dir, o.threads);
  if (out.stopped_by) return 128 + out.stopped_by;  // incomplete, as if not begun
  if (!out.ok) {
    std::cerr << "heom_study: point " << p.number << " failed: " << out.error << "\n";
    return 1;
  }
  for (const std::string& w : recorded_warnings(o.dir, p.number))
    std::cerr << "heom_study: point " << p.number << ": warning: " << w << "\n";
  return 0;
}

}  // namespace

void setup_point(CLI::App& app, context& c) {
  auto o = std::make_shared<point_options>();
  CLI::App* sub = app.add_subcommand("point", "run one point of a study into its folder");
  sub->add_option("FILE", o->file, "study file (TOML)")->required();
  sub->add_option("--out", o->dir, "study folder")->required();
  // The range is checked against the study, which knows how many points it has.
  sub->add_option("--index", o->index, "point number, from 0")->required();
  sub->add_option("--threads", o->threads, "threads (default: the machine's)")->check(positive_count());
  sub->callback([o, &c] { c.status = run_point_command(*o); });
}

}  // namespace study::cli
