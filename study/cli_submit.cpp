// heom_study submit FILE --out DIR: the points that are not complete as one
// Slurm job array, and the summary as a job after it.
#include <cstdio>
#include <memory>

#include "study/cli.hpp"
#include "study/slurm.hpp"
#include "study/study_file.hpp"

namespace study::cli {

namespace {

struct submit_options {
  std::string file, dir;
  slurm_options slurm;
};

// Reports what submit_to_slurm did with the study: the points left alone because they are still
// queued, then either the reason that no array was submitted or the two job numbers. Each of these
// endings has status 0.
int run_submit(const submit_options& o, const context& c) {
  const study_definition s = read_study(o.file);
  const slurm_submission sub = submit_to_slurm(s, o.dir, o.slurm, c.executable);
  if (!sub.queued.empty())
    std::printf("points %s are still queued from an earlier submission: left alone\n",
                index_ranges(sub.queued).c_str());
  // An empty array_job means that no array was submitted. The queued points then decide the
  // wording, since with some still waiting the study is not complete.
  if (sub.array_job.empty()) {
    std::printf("%s\n", sub.queued.empty() ? "every point is complete: nothing to submit"
                                            : "nothing else to submit");
    return 0;
  }
  // The count is that of this array out of the whole study: "4 of 10" leaves 6 points that are
  // complete or still queued.
  std::printf("job array %s: points %s (%zu of %zu)\n", sub.array_job.c_str(), index_ranges(sub.points).c_str(),
              sub.points.size(), s.points.size());
  std::printf("job %s: the summary, when the array has ended\n", sub.summary_job.c_str());
  return 0;
}

}  // namespace

void setup_submit(CLI::App& app, context& c) {
  auto o = std::make_shared<submit_options>();
  // A reference into the shared options: the parser writes through it later, and it stays valid
  // because the callback below keeps them alive.
  slurm_options& slurm = o->slurm;
  CLI::App* sub = app.add_subcommand(
      "submit", "submit the points that are not complete to Slurm as one job array, and the summary as a job after it");
  sub->add_option("FILE", o->file, "study file (TOML)")->required();
  sub->add_option("--out", o->dir, "study folder, on a file system the compute nodes share")->required();
  sub->add_option("--partition", slurm.partition, "Slurm partition (default: the cluster's)");
  sub->add_option("--time", slurm.time_limit, "time limit of each point, e.g. 2:00:00 (default: the partition's)");
  sub->add_option("--mem", slurm.memory, "memory of each point, e.g. 4G (default: the cluster's)");
  sub->add_option("--threads", slurm.threads, "threads of each point, its --cpus-per-task (default: 1)")
      ->check(positive_count());
  sub->add_option("--max-running", slurm.max_running, "at most this many points at once (default: no limit)")
      ->check(positive_count());
  // Limits each use of the option to one value. A list option would otherwise take the plain
  // arguments that follow it too, such as the study FILE.
  sub->add_option("--sbatch-option", slurm.sbatch_options,
                  "one more sbatch option, passed as it is, e.g. --sbatch-option=--account=NAME (repeatable)")
      ->allow_extra_args(false);
  sub->footer(
      "Each task runs `heom_study point` on its point (the array index is the point number) and writes\n"
      "into DIR, so DIR must lie on a file system that this machine and the compute nodes share, under\n"
      "the same path, and so must this heom_study.  Submitting again submits only the points that are\n"
      "neither complete nor queued.  The batch scripts and the task logs are in DIR/slurm/.");
  sub->callback([o, &c] { c.status = run_submit(*o, c); });
}

}  // namespace study::cli
