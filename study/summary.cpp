#include "study/summary.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <toml++/toml.h>

#include "study/folder.hpp"
#include "study/nlevel_point.hpp"
#include "study/observables.hpp"
#include "study/process.hpp"

namespace study {

namespace {

const std::vector<std::string> observable_columns = {
    "elements", "rho11", "rho22", "re_rho12", "im_rho12", "rho11_drift", "peak_omega",
    "peak_magnitude", "fwhm", "decay_time", "equilibrium_distance", "wall_seconds"};

std::string number_field(const toml::table& t, const std::string& key) {
  const toml::node* n = t.get(key);
  if (!n) return "";
  if (n->is_integer()) return std::to_string(n->as_integer()->get());
  if (n->is_floating_point()) {
    const double v = n->as_floating_point()->get();
    if (key == "elements" && v == static_cast<double>(static_cast<long long>(v)))
      return std::to_string(static_cast<long long>(v));
    return shortest(v);
  }
  return "";
}

std::string one_line(std::string t) {
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  return t;
}

std::string damaged_status(const std::string& why) {
  return "failed: the point's files are damaged (" + one_line(why) + "); running the study again redoes it";
}

// Removes the figures in DIR/figures (the PNG files the figure commands
// write), and the folder if nothing else is in it.  Returns how many.
int remove_figures(const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string figures = dir + "/figures";
  std::error_code ec;
  int removed = 0;
  std::vector<fs::path> pngs;
  for (const auto& entry : fs::directory_iterator(figures, ec))
    if (entry.path().extension() == ".png" && entry.is_regular_file(ec)) pngs.push_back(entry.path());
  for (const fs::path& png : pngs) removed += fs::remove(png, ec) ? 1 : 0;
  fs::remove(figures, ec);  // only when empty
  return removed;
}

}  // namespace

namespace {

// The observables' columns of study s: a study with a pulse sequence of its
// own adds the sequence's before wall_seconds.
std::vector<std::string> observables_of(const study_definition& s) {
  if (s.nlevel) return nlevel_observable_names(s);
  std::vector<std::string> c = observable_columns;
  if (has_own_sequence(s)) c.insert(c.end() - 1, sequence_observable_names.begin(), sequence_observable_names.end());
  if (s.solves.convergence_check) c.insert(c.end() - 1, convergence_observable_name);
  return c;
}

}  // namespace

std::vector<std::string> summary_columns(const study_definition& s) {
  std::vector<std::string> c = {"point"};
  for (const scan_axis& a : s.axes) c.push_back(a.name);
  const std::vector<std::string> o = observables_of(s);
  c.insert(c.end(), o.begin(), o.end());
  c.push_back("status");
  c.push_back("warnings");
  return c;
}

namespace {

std::vector<std::string> warnings_in(const toml::table& values) {
  std::vector<std::string> out;
  if (const toml::array* list = values["warnings"].as_array())
    for (const toml::node& w : *list)
      if (const auto* text = w.as_string()) out.push_back(text->get());
  return out;
}

std::string joined(const std::vector<std::string>& warnings) {
  std::string t;
  for (const std::string& w : warnings) t += (t.empty() ? "" : "; ") + w;
  return t;
}

}  // namespace

std::vector<std::string> recorded_warnings(const std::string& dir, std::int32_t number) {
  try {
    return warnings_in(toml::parse_file(point_folder(dir, number) + "/result.toml"));
  } catch (const toml::parse_error&) {
    return {};
  }
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string q = "\"";
  for (const char c : text) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string summary_csv(const study_definition& s, const std::string& dir, int* failed, int* incomplete) {
  if (failed) *failed = 0;
  if (incomplete) *incomplete = 0;
  std::string out;
  const std::vector<std::string> columns = summary_columns(s);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    out += columns[i];
  }
  out += "\n";
  for (const point& p : s.points) {
    std::vector<std::string> row = {std::to_string(p.number)};
    for (const scan_value& v : p.scanned) row.push_back(text_of(v));
    std::string status;
    toml::table values;
    const point_check check = check_point(dir, p.number);
    switch (check.state) {
      case point_state::complete:
        // check_point has read it whole; it can change only under our feet.
        try {
          values = toml::parse(read_file(point_folder(dir, p.number) + "/result.toml"));
          status = "ok";
        } catch (const std::exception& e) {
          status = damaged_status(e.what());
        }
        break;
      case point_state::damaged:
        status = damaged_status(check.why);
        break;
      case point_state::failed:
        status = "failed: " + one_line(check.why);
        break;
      case point_state::incomplete:
        // Not run yet, or stopped before its end: run it (again).
        status = "incomplete";
        break;
    }
    // A point that is not ok has no values.
    for (const std::string& c : observables_of(s)) row.push_back(status == "ok" ? number_field(values, c) : "");
    row.push_back(status);
    row.push_back(joined(warnings_in(values)));
    if (failed && status != "ok" && status != "incomplete") ++*failed;
    if (incomplete && status == "incomplete") ++*incomplete;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      out += csv_field(row[i]);
    }
    out += "\n";
  }
  return out;
}

bool write_summary(const study_definition& s, const std::string& dir,
                   const std::string& plot_command, int* failed, int* incomplete) {
  std::string before;
  try {
    before = read_file(dir + "/summary.csv");
  } catch (const study_error&) {
  }
  const std::string text = summary_csv(s, dir, failed, incomplete);
  write_file_atomically(dir + "/summary.csv", text);
  // No figure may disagree with the summary: those of an earlier one go
  // before new ones are drawn, or when none are drawn and the summary
  // changed.
  if (!plot_command.empty() || text != before) {
    if (remove_figures(dir) > 0 && plot_command.empty())
      std::cerr << "heom_study: the figures of the earlier summary were removed from " << dir
                << "/figures/ (heom_study summarize " << dir << " draws them again)\n";
  }
  if (plot_command.empty()) return true;
  std::string command = plot_command;
  if (has_own_sequence(s) || s.nlevel) {
    // The study figures read the program's sequence (a decay of fid_points
    // samples and its transform in every point); a study of another
    // sequence gets the sequence figures of the command beside them (a
    // two-dimensional spectrum its heat maps).
    const std::string study_figures = "plot_study.sh";
    if (command.size() >= study_figures.size() &&
        command.compare(command.size() - study_figures.size(), study_figures.size(), study_figures) == 0)
      command.replace(command.size() - study_figures.size(), study_figures.size(),
                      s.nlevel                         ? "plot_populations.sh"
                      : s.sequence.preset == "two_d" ? "plot_two_d.sh"
                                                     : "plot_sequence.sh");
  }
  // The figures' command gets the folder as its one argument; no shell.
  process_setup setup;
  setup.dies_with_parent = false;
  std::string error;
  const pid_t child = start_program({command, dir}, setup, error);
  if (child < 0) {
    std::cerr << "heom_study: cannot run " << command << ": " << error << "\n";
    return false;
  }
  if (wait_for(child).ok()) return true;
  std::cerr << "heom_study: the figures were not drawn (" << command << " failed); "
            << dir << "/summary.csv is complete\n";
  return false;
}

}  // namespace study
