// heom_study plan FILE: the points with their hierarchy sizes, memory and
// estimated time, the schedule this machine would run them by, and
// warnings; runs nothing.  A study too large for this machine is planned
// all the same (to size it for another machine), with a warning.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hierarchy/hierarchy_size.hpp"
#include "study/cli.hpp"
#include "study/folder.hpp"
#include "study/local_run.hpp"
#include "study/memory_estimate.hpp"
#include "study/nlevel_point.hpp"
#include "study/study_file.hpp"
#include "study/team_probe.hpp"

namespace study::cli {

namespace {

// Zero in either count means that the option was not given and the machine decides;
// positive_count() refuses an explicit 0, so the two cases cannot be confused.
struct plan_options {
  std::string file;
  int concurrent = 0;
  int threads = 0;
};

// The table of points, each column as wide as its widest entry (a scanned
// value is the shortest text that reads back to it: up to 17 digits and an
// exponent), numbers right-aligned.
void print_points(const study_definition& s, const machine& m, const schedule& k) {
  std::vector<std::string> header = {"point"};
  for (const scan_axis& a : s.axes) header.push_back(a.name);
  for (const char* h : {"elements", "memory", "est. time"}) header.emplace_back(h);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> notes;
  const std::uint64_t budget = usable_memory(m);
  for (const point& p : s.points) {
    std::vector<std::string> row = {point_name(p.number)};
    for (const scan_value& v : p.scanned) row.push_back(text_of(v));
    const std::uint64_t need = memory_as_run(p, m);
    // A memory of 0 is taken as unknown: every point then counts as fitting and gets no skip note,
    // instead of all of them being flagged.
    const bool fits = m.memory == 0 || need <= budget;
    const bool stable = damping_step_product(p) <= runge_kutta_stability_limit;
    const std::string skipped = m.memory == 0 ? "" : distance_skip_note(p, m.cores, budget);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.0f s",
                  estimated_seconds(p, k.team, k.scaling, makes_distance_solve(p, k)));
    row.push_back(std::to_string(elements_of(p)));
    row.push_back(size_text(need));
    row.push_back(seconds);
    rows.push_back(std::move(row));
    // Notes stay out of the rows, so their long text follows the last column and does not widen
    // it. One point can carry all three.
    notes.push_back(std::string(fits ? "" : "  (more than 80 % of this machine's memory)") +
                    (stable ? "" : "  (unstable time step: will diverge)") +
                    (skipped.empty() ? "" : "  (equilibrium_distance " + skipped + ")"));
  }
  // Header and rows have the same number of cells: the point's number, one for each axis and three
  // for the estimates. expand_points gives a point one scanned value for each axis, and row[c]
  // relies on it.
  std::vector<std::size_t> width(header.size());
  for (std::size_t c = 0; c < header.size(); ++c) {
    width[c] = header[c].size();
    for (const auto& row : rows) width[c] = std::max(width[c], row[c].size());
  }
  // The point's number left-aligned, as its folder's name; the rest right.
  const auto print_row = [&](const std::vector<std::string>& row, const std::string& note) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // The width is the largest over the header and the rows, so the unsigned subtraction cannot
      // wrap. If nothing in the column is wider than "elements" (8 characters), a count of 120
      // gets 5 spaces of padding besides the 2 that separate the columns.
      const std::string pad(width[c] - row[c].size(), ' ');
      line += c == 0 ? row[c] + pad : "  " + pad + row[c];
    }
    std::printf("%s%s\n", line.c_str(), note.c_str());
  };
  print_row(header, "");
  for (std::size_t i = 0; i < rows.size(); ++i) print_row(rows[i], notes[i]);
}

void print_warnings(const study_definition& s, const machine& m) {
  std::size_t unstable = 0;
  bool large = false;
  for (const point& p : s.points) {
    // The same limit as in the table's note, counted here over the points so that the explanation
    // is printed once.
    unstable += damping_step_product(p) > runge_kutta_stability_limit ? 1 : 0;
    large = large || (!p.system && elements_of(p) > 10000);  // eq.dat's fields
  }
  if (unstable > 0)
    std::printf("warning: %s %s (nmax - 1) x (fastest bath rate) x ST above %.3f, where the\n"
                "Runge-Kutta step is unstable: %s diverge; a smaller ST or nmax avoids it\n",
                count_of(unstable, "point").c_str(), unstable == 1 ? "has" : "have",
                runge_kutta_stability_limit, unstable == 1 ? "its run would" : "their runs");
  if (large)
    std::printf("note: hierarchies of more than 9999 elements show asterisks in the element fields of eq.dat\n");
  std::size_t skipped = 0;
  // Without a known memory there is no budget to hold the solve against, so no point counts as
  // skipped.
  if (m.memory != 0)
    for (const point& p : s.points) skipped += distance_skip_note(p, m.cores, usable_memory(m)).empty() ? 0 : 1;
  if (skipped > 0)
    std::printf("note: %s leave%s out the steady-state solve for equilibrium_distance, which does not fit\n"
                "beside the run: %s equilibrium_distance stays empty, the other results are whole\n",
                count_of(skipped, "point").c_str(), skipped == 1 ? "s" : "", skipped == 1 ? "its" : "their");
  // The shortfall goes to the error stream, unlike the notes above, and does not change the exit
  // status: plan still returns 0.
  const std::string shortfall = memory_shortfall(s, m);
  if (!shortfall.empty()) {
    std::uint64_t largest = 0;
    // Sizes the machine by the .run part of the memory alone. With a usable share of 80 %, a
    // largest run of 8 GB asks for 8 / 80 x 100 = 10 GB in total.
    for (const point& p : s.points) largest = std::max(largest, memory_parts(p, m.cores).run);
    std::cerr << "heom_study: warning: " << shortfall << ".\n"
              << "heom_study run refuses this study on this machine; it runs where "
              << usable_memory_percent << " % of the memory holds the largest point, on a machine of at least "
              << size_text(largest / usable_memory_percent * 100) << "\n";
  }
}

int run_plan(const plan_options& o) {
  const study_definition s = read_study(o.file);
  const machine m = this_machine_as_measured();  // the team figures measured by earlier runs
  // The schedule is chosen from pointers into s.points, which stay valid because s is const and
  // lives until this function returns.
  std::vector<const point*> all;
  for (const point& p : s.points) all.push_back(&p);
  const schedule k = choose_schedule(all, m, o.concurrent, o.threads);

  std::printf("study %s: %s (", o.file.c_str(), count_of(s.points.size(), "point").c_str());
  if (s.axes.empty()) std::printf("nothing scanned");
  else std::printf("%s", s.combine.c_str());
  // The first axis opens the list with " of ", the next ones with a comma: two zipped axes of 3
  // values read "zip of gamma: 3 values, ST: 3 values". Without axes the loop adds nothing to
  // "nothing scanned".
  for (std::size_t a = 0; a < s.axes.size(); ++a)
    std::printf("%s%s: %s", a ? ", " : " of ", s.axes[a].name.c_str(),
                count_of(s.axes[a].values.size(), "value").c_str());
  std::printf(")\n");
  std::printf("each point: %s\n", run_description(s).c_str());
  // Point 0 stands for the study here. Its term count can differ from another point's when the
  // scan changes the number of terms, so the text names the point.
  if (!s.points.empty() && s.points.front().system) {
    const system_description& d = *s.points.front().system;
    std::size_t terms = 0;
    for (const model::system_bath& b : d.system.baths) terms += b.exponents.size();
    std::printf("system: N = %d levels%s, units %s, %s with %s (point 0), a hierarchy of depth nmax over all "
                "their terms\n",
                d.system.levels(), d.ground_level ? " (the sites and a ground level 0)" : "",
                std::string(model::unit_system_name(d.units)).c_str(),
                count_of(d.system.baths.size(), "bath").c_str(), count_of(terms, "term").c_str());
  }
  if (!s.points.empty() && !s.points.front().baths.empty()) {
    const auto terms = model::bath_exponents(s.points.front().baths, s.points.front().parameters.beta_hbar);
    std::printf("baths: %s (point 0:", count_of(terms.size(), "[[bath]] table").c_str());
    for (std::size_t b = 0; b < terms.size(); ++b)
      std::printf("%s bath %zu with %s", b ? "," : "", b + 1,
                  count_of(terms[b].exponents.size(), "term").c_str());
    std::printf("), a hierarchy of depth nmax over all their terms\n");
  }
  print_points(s, m, k);
  // The teams as run would give them, the last points' larger ones included.
  // The figures that run draws after the points, and the probe of the
  // engine's speed before them where this machine has no figures yet.
  const double figures = estimated_figure_seconds(s);
  const std::size_t probed = points_to_probe(all, m.scaling).size();
  const double probe = probe_seconds(probed, m.cores);
  // The total is the sum of three parts: points, figures and probe. The line is left open so that
  // the probe's share can be added when there is one; the newline comes after it.
  std::printf("this machine: %s, %s; points run%s, at most %d at once:\n"
              "about %.0f s in all, %.0f s of them for the figures",
              count_of(static_cast<std::size_t>(m.cores), "core").c_str(), size_text(m.memory).c_str(),
              teams_text(planned_teams(all, k)).c_str(), points_at_once(k), k.seconds + figures + probe, figures);
  if (probed > 0)
    std::printf(" and %.0f s to measure the engine's speed on %s first", probe,
                count_of(probed, "hierarchy size").c_str());
  std::printf("\n");
  print_warnings(s, m);
  return 0;
}

}  // namespace

void setup_plan(CLI::App& app, context& c) {
  // The callback runs when the command line is parsed, after this function has returned, so it
  // shares ownership of the options. The context is held by reference and must outlive the parse;
  // run_plan's result becomes its status.
  auto o = std::make_shared<plan_options>();
  CLI::App* sub = app.add_subcommand(
      "plan", "list the points with their hierarchy sizes, memory and estimated time; runs nothing");
  sub->add_option("FILE", o->file, "study file (TOML)")->required();
  sub->add_option("--concurrent", o->concurrent, "points at once (default: by the machine)")->check(positive_count());
  sub->add_option("--threads", o->threads, "threads per point (default: by the machine)")->check(positive_count());
  sub->callback([o, &c] { c.status = run_plan(*o); });
}

}  // namespace study::cli
