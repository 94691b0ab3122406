#include "study/study_file.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "evolution/adaptive_stepping.hpp"
#include "study/bath_table.hpp"
#include "study/expansion.hpp"
#include "study/nlevel_point.hpp"
#include "study/study_toml.hpp"

namespace study {

namespace {

// ---- the tables of a study file ----------------------------------------
//
// Each table a study file may hold has a reader that takes its node (a
// table, or for an array of tables [[name]] the array), checks every key
// with study_reader (file, line and key in each message), and records what
// it read in the study, with the origin of every value (its line and key).
// A new table is one more reader and one more entry in `tables` below.

void remember(study_definition& s, const std::string& name, const toml::node& n, const std::string& key) {
  s.origins[name] = {line_of(n), key};
}

// With [[bath]] tables the program's own bath parameters do not apply.
bool program_bath_only(const study_definition& s, const std::string& name) {
  return !s.baths.baths.empty() && is_program_bath_parameter(name);
}

// [system]: a system of N levels.  Each point reads it, with the [[bath]]
// tables beside it, through study/nlevel_point.hpp (its scanned values in
// place); here only that the study has one.
void read_system(const study_reader& r, const toml::node& node, study_definition& s) {
  r.table(node, "system", "a [system] table");
  s.nlevel = std::make_shared<nlevel_study>();
  s.nlevel->system_line = line_of(node);
}

void read_baths(const study_reader& r, const toml::node& node, study_definition& s) {
  if (s.nlevel) return;  // the [system]'s baths, read with it
  s.baths = read_bath_tables(r.path(), node);
}

void read_parameters(const study_reader& r, const toml::node& node, study_definition& s) {
  for (const auto& [name, value] : in_file_order(r.table(node, "parameters", "a table [parameters]"))) {
    const std::string key = "parameters." + name;
    const model_parameter* p = find_model_parameter(name);
    if (!p) r.fail(*value, key, "unknown parameter");
    if (s.nlevel && !is_nlevel_parameter(name))
      r.fail(*value, key,
             "belongs to the program's two-level system and does not apply with [system]: a study with "
             "[system] takes nmax (the depth) and ST (the time step; in fs with units = \"cm-1\") from "
             "[parameters]");
    if (program_bath_only(s, name))
      r.fail(*value, key, "belongs to the program's bath and does not apply with [[bath]] tables");
    p->set(s.base, r.parameter_value(*value, key, *p));
    remember(s, name, *value, key);
  }
}

// equilibrium, spectrum, spectrum_omega, integrator, tolerance and
// convergence_check of [run].
bool read_solve_key(const study_reader& r, const std::string& name, const toml::node& value, study_definition& s) {
  const std::string key = "run." + name;
  solve_options& o = s.solves;
  if (name == "equilibrium") {
    o.steady_state = r.choice(value, key, {"relaxation", "steady-state"}) == "steady-state";
  } else if (name == "integrator") {
    o.adaptive = r.choice(value, key, {"rk4", "adaptive"}) == "adaptive";
  } else if (name == "tolerance") {
    o.tolerance = r.finite_number(value, key);
    if (!evolution::valid_tolerance(o.tolerance))
      r.fail(value, key, "the tolerance must lie above 0 and below 1");
  } else if (name == "convergence_check") {
    if (!value.is_boolean()) r.fail(value, key, "must be true or false");
    o.convergence_check = value.as_boolean()->get();
  } else if (name == "spectrum") {
    o.resolvent = r.choice(value, key, {"sampled", "resolvent"}) == "resolvent";
  } else if (name == "density") {
    const bool* b = value.as_boolean() ? &value.as_boolean()->get() : nullptr;
    if (!b) r.fail(value, key, "expected true or false");
    o.density = *b;
  } else if (name == "spectrum_omega") {
    o.spectrum_omega = r.range(r.table(value, key, "{ start, stop, count }"), key, 2, false);
    if (!(o.spectrum_omega.start < o.spectrum_omega.stop)) r.fail(value, key, "start must be below stop");
    for (const double w : o.omegas())
      if (w == 0.0)
        r.fail(value, key,
               "the frequencies include 0, where the transform does not exist (rho12 tends to its "
               "equilibrium value, not to zero)");
  } else {
    return false;
  }
  remember(s, name, value, key);
  return true;
}

void read_run(const study_reader& r, const toml::node& node, study_definition& s) {
  for (const auto& [name, value] : in_file_order(r.table(node, "run", "a table [run]"))) {
    if (read_solve_key(r, name, *value, s)) continue;
    const std::string key = "run." + name;
    const run_length* length = find_run_length(name);
    if (!length)
      r.fail(*value, key,
             "unknown key (the run lengths are relaxation_samples, steps_per_relaxation_sample, fid_points, "
             "steps_per_fid_point; the solves equilibrium, spectrum, spectrum_omega; the integrator and its "
             "tolerance; convergence_check; density, with [system])");
    s.lengths.*(length->member) =
        static_cast<std::int32_t>(r.integer(*value, key, 1, std::numeric_limits<std::int32_t>::max()));
    remember(s, name, *value, key);
  }
}

// The values of one scanned parameter: a list or a range.
std::vector<scan_value> axis_values(const study_reader& r, const std::string& key, const model_parameter& p,
                                    const toml::node& value) {
  return r.scan_values(value, key, p.is_integer(), "integer parameter",
                       [&](const toml::node& v) { return r.parameter_value(v, key, p); });
}

// [sequence]: study/sequence_table.hpp.  Its sequence variables remember
// where they are set, so that [scan] refuses them as it refuses a
// parameter set and scanned.
void read_sequence(const study_reader& r, const toml::node& node, study_definition& s) {
  if (s.nlevel) {
    const toml::table* t = node.as_table();
    const toml::node* preset = t ? t->get("preset") : nullptr;
    if (preset && preset->value_or(std::string()) == "two_d")
      r.fail(*preset, "sequence.preset",
             "two-dimensional spectra on N levels are not built yet: a study with [system] records its "
             "populations");
    r.fail(node, "sequence",
           "pulse sequences on N levels are not built yet: a study with [system] records the populations "
           "from its initial state (or its equilibrium) over fid_points x steps_per_fid_point steps");
  }
  s.sequence = read_sequence_table(&node, [&r](int line, const std::string& key, const std::string& what) {
    r.fail(line, key, what);
  });
  if (s.sequence.has_tau) s.origins["tau"] = {s.sequence.tau_line, "sequence.tau"};
  if (s.sequence.has_pulses) s.origins["pulses"] = {s.sequence.pulses_line, "sequence.pulses"};
  if (s.sequence.has_t2) s.origins["t2"] = {s.sequence.t2_line, "sequence.t2"};
}

// The kind of value a sequence variable takes, as if it were a parameter.
const model_parameter* scanned_variable(const std::string& name) {
  static const model_parameter tau{"tau"};
  static const model_parameter t2{"t2"};
  static const model_parameter pulses{"pulses", nullptr, &model::fixed_parameters::Jmax};
  if (name == "tau") return &tau;
  if (name == "t2") return &t2;
  if (name == "pulses") return &pulses;  // an integer (the member is not written)
  return nullptr;
}

void read_scan(const study_reader& r, const toml::node& node, study_definition& s) {
  const toml::table& scan = r.table(node, "scan", "a table [scan]");
  // A scanned bath key bath2.gamma is the table bath2 of TOML: its keys
  // become axes of their own, in the order of the file.
  std::vector<std::pair<std::string, const toml::node*>> keys;
  for (const auto& [name, value] : in_file_order(scan)) {
    const toml::table* t = value->as_table();
    if (t && is_bath_parameter(name + ".lambda")) {
      for (const auto& [sub, subvalue] : in_file_order(*t)) keys.emplace_back(name + "." + sub, subvalue);
    } else {
      keys.emplace_back(name, value);
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const auto& sa = a.second->source().begin;
    const auto& sb = b.second->source().begin;
    return sa.line != sb.line ? sa.line < sb.line : sa.column < sb.column;
  });
  for (const auto& [name, value] : keys) {
    const std::string key = "scan." + name;
    if (name == "combine") {
      s.combine = r.choice(*value, key, {"grid", "zip"});
      continue;
    }
    if (s.nlevel && !is_nlevel_parameter(name)) {
      scan_axis axis = nlevel_axis(r, s, name, *value);
      remember(s, name, *value, key);
      s.axes.push_back(std::move(axis));
      continue;
    }
    if (is_bath_parameter(name)) {
      check_bath_axis(r.path(), s.baths, name, line_of(*value));
      scan_axis axis;
      axis.name = name;
      axis.line = line_of(*value);
      axis.values = bath_axis_values(r, key, name, *value);
      remember(s, name, *value, key);
      s.axes.push_back(std::move(axis));
      continue;
    }
    const model_parameter* p = find_model_parameter(name);
    const bool variable = is_sequence_variable(name);
    if (variable) p = scanned_variable(name);
    if (!p) r.fail(*value, key, "unknown parameter");
    if (program_bath_only(s, name))
      r.fail(*value, key, "belongs to the program's bath and does not apply with [[bath]] tables");
    const auto set = s.origins.find(name);
    if (set != s.origins.end())
      r.fail(*value, key,
             "also set by key '" + set->second.key + "' on line " + std::to_string(set->second.line) +
                 (variable ? ": a sequence variable is either set in [sequence] or scanned, not both"
                           : ": a parameter is either set in [parameters] or scanned, not both"));
    scan_axis axis;
    axis.name = name;
    axis.line = line_of(*value);
    axis.values = axis_values(r, key, *p, *value);
    remember(s, name, *value, key);
    s.axes.push_back(std::move(axis));
  }
  if (s.axes.empty())
    r.fail(scan, "scan",
           "the study scans nothing: give at least one parameter a list or a range, or leave [scan] out "
           "for a study of one point");
}

struct table_reader {
  std::string_view name;
  void (*read)(const study_reader&, const toml::node&, study_definition&);
};

// In the order they are read: [[bath]] first, as [parameters] and [scan]
// check against it; [scan] last, as it checks against what [parameters]
// sets.
const table_reader tables[] = {
    {"system", read_system},
    {"bath", read_baths},
    {"parameters", read_parameters},
    {"run", read_run},
    {"sequence", read_sequence},
    {"scan", read_scan},
};

// ---- the steps of parse_study -------------------------------------------

void refuse_unknown_tables(const study_reader& r, const toml::table& root) {
  std::string listing;
  for (const table_reader& t : tables) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
    if (!listing.empty()) listing += ", ";
    if (t.name == "bath") {
      listing += "[[bath]]";
    } else {
      listing += '[';
      listing += t.name;
      listing += ']';
    }
  }
  for (const auto& [key, node] : in_file_order(root)) {
    bool known = false;
    for (const table_reader& t : tables) known = known || t.name == key;
    if (!known) r.fail(*node, key, "unknown key (a study has " + listing + ")");
  }
}

void read_tables(const study_reader& r, const toml::table& root, study_definition& s) {
  // Without [scan] the study is one point: the parameters as given.
  for (const table_reader& t : tables)
    if (const toml::node* node = root.get(t.name)) t.read(r, *node, s);
}

// A key of [run] that only another setting reads is refused without it,
// rather than ignored.
void check_solves(const study_reader& r, const study_definition& s) {
  if (s.solves.density && !s.nlevel)
    r.fail(s.line_of("density"), "run.density", "density.dat is written for a study with [system]");
  if (s.nlevel) {
    // What the N-level path does not have yet is refused, not ignored.
    struct missing {
      bool asked;
      const char* name;
      const char* what;
    };
    const missing parts[] = {
        {s.solves.adaptive, "integrator", "the error-controlled integrator"},
        {s.solves.convergence_check, "convergence_check", "the convergence check"},
    };
    for (const missing& m : parts)
      if (m.asked)
        r.fail(s.line_of(m.name), std::string("run.") + m.name,
               std::string(m.what) +
                   " on N levels is not built yet: a study with [system] runs the fixed-step RK4 (its "
                   "equilibrium a relaxation, its record the populations)");
  }
  if (s.line_of("tolerance") > 0 && !s.solves.adaptive)
    r.fail(s.line_of("tolerance"), "run.tolerance",
           "needs integrator = \"adaptive\" (the fixed step of \"rk4\" has no tolerance)");
  if (s.solves.spectrum_omega.count > 0 && !s.solves.resolvent)
    r.fail(s.line_of("spectrum_omega"), "run.spectrum_omega", "needs spectrum = \"resolvent\"");
  if (s.solves.resolvent && s.solves.spectrum_omega.count == 0)
    r.fail(s.line_of("spectrum"), "run.spectrum",
           "spectrum = \"resolvent\" needs spectrum_omega = { start, stop, count }");
}

// A two-dimensional spectrum runs on the program's bath and has no last
// record for a resolvent.
void check_two_d(const study_reader& r, const study_definition& s) {
  if (s.sequence.preset != "two_d" || s.sequence.explicit_steps) return;
  if (!s.baths.baths.empty())
    r.fail(s.sequence.preset_line, "sequence.preset",
           "the preset \"two_d\" runs on the program's bath, not on [[bath]] tables");
  if (s.solves.resolvent)
    r.fail(s.line_of("spectrum"), "run.spectrum",
           "the preset \"two_d\" has no record for the resolvent spectrum");
  if (s.solves.convergence_check)
    r.fail(s.line_of("convergence_check"), "run.convergence_check",
           "the preset \"two_d\" keeps no records of element 0 beyond its equilibrium to compare; check its "
           "convergence with nmax scanned");
}

}  // namespace

study_definition parse_study(const std::string& text, const std::string& path) {
  const study_reader r(path);
  const toml::table root = r.document(text);
  study_definition s;
  s.path = path;
  s.text = text;
  refuse_unknown_tables(r, root);
  read_tables(r, root, s);
  check_solves(r, s);
  check_two_d(r, s);
  s.points = expand_points(s, r);
  return s;
}

study_definition read_study(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw study_error(path +
                      ": is a directory, not a study file (a study file is TOML: [parameters], [run], [scan], ...)");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw study_error(path + ": cannot read the study file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw study_error(path + ": cannot read the study file");
  return parse_study(text.str(), path);
}

}  // namespace study
