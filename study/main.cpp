// heom_study: parameter studies of the two-level system, many runs of the
// program's code path at once, with a summary table and figures.
//
//   heom_study plan FILE                       the points, their sizes and cost
//   heom_study run FILE --out DIR              every point, then the summary
//   heom_study point FILE --out DIR --index N  one point on its own
//   heom_study summarize DIR                   the summary and figures again
//   heom_study submit FILE --out DIR           the points as a Slurm job array
//   heom_study status DIR                      which points are complete, queued, failed
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "study/folder.hpp"
#include "study/local_run.hpp"
#include "study/point_run.hpp"
#include "study/slurm.hpp"
#include "study/summary.hpp"

namespace {

using namespace study;

std::string this_executable(const char* argv0) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0) : self.string();
}

std::string default_plot_command() {
  const std::string script = std::string(HEOM_SOURCE_DIR) + "/plots/plot_study.sh";
  return ::access(script.c_str(), X_OK) == 0 ? script : "";
}

std::string size_text(std::uint64_t bytes) {
  char b[64];
  if (bytes < (10u << 20)) std::snprintf(b, sizeof b, "%.1f MiB", bytes / 1048576.0);
  else if (bytes < (10ull << 30)) std::snprintf(b, sizeof b, "%.0f MiB", bytes / 1048576.0);
  else std::snprintf(b, sizeof b, "%.1f GiB", bytes / 1073741824.0);
  return b;
}

int plan(const std::string& file, int concurrent, int threads) {
  const study_definition s = read_study(file);
  const machine m = this_machine();
  std::printf("study %s: %zu points (%s", file.c_str(), s.points.size(), s.combine.c_str());
  for (std::size_t a = 0; a < s.axes.size(); ++a)
    std::printf("%s%s: %zu values", a ? ", " : " of ", s.axes[a].name.c_str(), s.axes[a].values.size());
  std::printf(")\n");
  std::printf("run lengths: %d relaxation samples of %d steps, %d decay points of %d steps\n",
              s.lengths.relaxation_samples, s.lengths.steps_per_relaxation_sample, s.lengths.fid_points,
              s.lengths.steps_per_fid_point);
  std::printf("%-6s", "point");
  for (const scan_axis& a : s.axes) std::printf(" %14s", a.name.c_str());
  std::printf(" %10s %10s %12s\n", "elements", "memory", "est. time");
  bool fits = true;
  int unstable = 0;
  schedule k;
  std::vector<const point*> all;
  for (const point& p : s.points) all.push_back(&p);
  try {
    k = choose_schedule(all, m, concurrent, threads);
  } catch (const study_error& e) {
    std::cerr << "heom_study: " << e.what() << "\n";
    return 2;
  }
  for (const point& p : s.points) {
    std::printf("%-6s", point_name(p.number).c_str());
    for (const scan_value& v : p.scanned) std::printf(" %14s", text_of(v).c_str());
    const std::uint64_t need = memory_of(p);
    const double seconds = estimated_seconds(p, k.team);
    const bool ok = m.memory == 0 || need <= m.memory;
    fits = fits && ok;
    const bool stable = damping_step_product(p.parameters) <= runge_kutta_stability_limit;
    unstable += stable ? 0 : 1;
    std::printf(" %10lld %10s %10.0f s%s%s\n", static_cast<long long>(size_of(p.parameters.Jmax, p.parameters.nmax).regular),
                size_text(need).c_str(), seconds, ok ? "" : "  (does not fit this machine's memory)",
                stable ? "" : "  (unstable time step: will diverge)");
  }
  std::printf("this machine: %d cores, %s; points run with %d %s each%s, at most %d at once:\n"
              "about %.0f s in all\n",
              m.cores, size_text(m.memory).c_str(), k.team, k.team == 1 ? "thread" : "threads",
              tail_note(k).c_str(), std::min(k.max_running, std::max(1, m.cores / k.team)), k.seconds);
  if (unstable > 0)
    std::printf("warning: %d points have (nmax - 1) x (fastest bath rate) x ST above %.3f, where the\n"
                "Runge-Kutta step is unstable: their runs diverge; a smaller ST or nmax avoids it\n",
                unstable, runge_kutta_stability_limit);
  for (const point& p : s.points)
    if (size_of(p.parameters.Jmax, p.parameters.nmax).regular > 10000) {
      std::printf("note: hierarchies of more than 9999 elements show asterisks in the element fields of eq.dat\n");
      break;
    }
  if (!fits) {
    try {
      check_memory(s, m);
    } catch (const study_error& e) {
      std::cerr << "heom_study: " << e.what() << "\n";
    }
    return 2;
  }
  return 0;
}

int submit(const study_definition& s, const std::string& dir, const slurm_options& options,
           const std::string& executable) {
  const slurm_submission sub = submit_to_slurm(s, dir, options, executable);
  if (!sub.queued.empty())
    std::printf("points %s are still queued from an earlier submission: left alone\n",
                index_ranges(sub.queued).c_str());
  if (sub.array_job.empty()) {
    std::printf("%s\n", sub.queued.empty() ? "every point is complete: nothing to submit"
                                            : "nothing else to submit");
    return 0;
  }
  std::printf("job array %s: points %s (%zu of %zu)\n", sub.array_job.c_str(), index_ranges(sub.points).c_str(),
              sub.points.size(), s.points.size());
  std::printf("job %s: the summary, when the array has ended\n", sub.summary_job.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"heom_study: parameter studies of the two-level system in a heat bath.\n"
               "Each point is one run of the simulation with the point's parameters, in its own\n"
               "folder DIR/points/NNNN/ with the program's six files; DIR/summary.csv and\n"
               "DIR/figures/ sum the study up."};
  app.require_subcommand(1);
  std::string file, dir;
  int concurrent = 0, threads = 0, index = -1;
  std::string plot_command = default_plot_command();
  bool no_figures = false;

  CLI::App* plan_cmd = app.add_subcommand("plan", "list the points with their hierarchy sizes, memory and estimated time; runs nothing");
  plan_cmd->add_option("FILE", file, "study file (TOML)")->required();
  plan_cmd->add_option("--concurrent", concurrent, "points at once (default: by the machine)")->check(CLI::PositiveNumber);
  plan_cmd->add_option("--threads", threads, "threads per point (default: by the machine)")->check(CLI::PositiveNumber);

  CLI::App* run_cmd = app.add_subcommand("run", "run every point that is not complete, then write the summary and figures");
  run_cmd->add_option("FILE", file, "study file (TOML)")->required();
  run_cmd->add_option("--out", dir, "study folder")->required();
  run_cmd->add_option("--concurrent", concurrent, "points at once (default: by the machine)")->check(CLI::PositiveNumber);
  run_cmd->add_option("--threads", threads, "threads per point (default: by the machine)")->check(CLI::PositiveNumber);
  run_cmd->add_option("--plot-command", plot_command, "command that draws the figures of a study folder");
  run_cmd->add_flag("--no-figures", no_figures, "write the summary only");

  CLI::App* point_cmd = app.add_subcommand("point", "run one point of a study into its folder");
  point_cmd->add_option("FILE", file, "study file (TOML)")->required();
  point_cmd->add_option("--out", dir, "study folder")->required();
  point_cmd->add_option("--index", index, "point number")->required()->check(CLI::NonNegativeNumber);
  point_cmd->add_option("--threads", threads, "threads (default: the machine's)")->check(CLI::PositiveNumber);

  CLI::App* summary_cmd = app.add_subcommand("summarize", "write DIR/summary.csv and DIR/figures/ from the points");
  summary_cmd->add_option("DIR", dir, "study folder")->required();
  summary_cmd->add_option("--plot-command", plot_command, "command that draws the figures of a study folder");
  summary_cmd->add_flag("--no-figures", no_figures, "write the summary only");

  slurm_options slurm;
  CLI::App* submit_cmd = app.add_subcommand(
      "submit", "submit the points that are not complete to Slurm as one job array, and the summary as a job after it");
  submit_cmd->add_option("FILE", file, "study file (TOML)")->required();
  submit_cmd->add_option("--out", dir, "study folder, on a file system the compute nodes share")->required();
  submit_cmd->add_option("--partition", slurm.partition, "Slurm partition (default: the cluster's)");
  submit_cmd->add_option("--time", slurm.time_limit, "time limit of each point, e.g. 2:00:00 (default: the partition's)");
  submit_cmd->add_option("--mem", slurm.memory, "memory of each point, e.g. 4G (default: the cluster's)");
  submit_cmd->add_option("--threads", slurm.threads, "threads of each point, its --cpus-per-task (default: 1)")
      ->check(CLI::PositiveNumber);
  submit_cmd->add_option("--max-running", slurm.max_running, "at most this many points at once (default: no limit)")
      ->check(CLI::PositiveNumber);
  submit_cmd->add_option("--sbatch-option", slurm.sbatch_options,
                         "one more sbatch option, passed as it is, e.g. --sbatch-option=--account=NAME (repeatable)")
      ->allow_extra_args(false);
  submit_cmd->footer(
      "Each task runs `heom_study point` on its point (the array index is the point number) and writes\n"
      "into DIR, so DIR must lie on a file system that this machine and the compute nodes share, under\n"
      "the same path, and so must this heom_study.  Submitting again submits only the points that are\n"
      "neither complete nor queued.  The batch scripts and the task logs are in DIR/slurm/.");

  CLI::App* status_cmd = app.add_subcommand("status", "the points that are complete, running, pending and failed");
  status_cmd->add_option("DIR", dir, "study folder")->required();

  CLI11_PARSE(app, argc, argv);
  if (no_figures) plot_command.clear();

  try {
    if (*plan_cmd) return plan(file, concurrent, threads);
    if (*run_cmd) {
      const study_definition s = read_study(file);
      run_options options;
      options.concurrent = concurrent;
      options.threads = threads;
      options.executable = this_executable(argv[0]);
      options.plot_command = plot_command;
      return run_study(s, dir, options);
    }
    if (*point_cmd) {
      const study_definition s = read_study(file);
      if (index >= static_cast<int>(s.points.size()))
        throw study_error(file + ": there is no point " + std::to_string(index) + " (the study has " +
                          std::to_string(s.points.size()) + ")");
      prepare_folder(dir, s);
      if (point_is_complete(dir, index)) {
        std::cerr << "heom_study: point " << index << " is complete already\n";
        return 0;
      }
      const point_outcome out = run_point(s, s.points[static_cast<std::size_t>(index)], dir, threads);
      if (!out.ok) {
        std::cerr << "heom_study: point " << index << " failed: " << out.error << "\n";
        return 1;
      }
      return 0;
    }
    if (*submit_cmd) return submit(read_study(file), dir, slurm, this_executable(argv[0]));
    if (*status_cmd) {
      std::cout << slurm_status(dir);
      return 0;
    }
    if (*summary_cmd) {
      const study_definition s = study_of_folder(dir);
      return write_summary(s, dir, plot_command) ? 0 : 1;
    }
  } catch (const study_error& e) {
    std::cerr << "heom_study: " << e.what() << "\n";
    return 2;
  }
  return 2;
}
