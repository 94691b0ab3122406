#include "study/study_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include <toml++/toml.h>

namespace study {

namespace {

const std::vector<std::string> double_names = {"omega_0", "delta", "zeta", "gamma", "beta_hbar",
                                               "coupling_longitudinal", "coupling_transverse",
                                               "ST"};
const std::vector<std::string> run_names = {"relaxation_samples", "steps_per_relaxation_sample",
                                            "fid_points", "steps_per_fid_point"};

double* double_field(model::fixed_parameters& p, const std::string& name) {
  if (name == "omega_0") return &p.omega_0;
  if (name == "delta") return &p.delta;
  if (name == "zeta") return &p.zeta;
  if (name == "gamma") return &p.gamma;
  if (name == "beta_hbar") return &p.beta_hbar;
  if (name == "coupling_longitudinal") return &p.coupling_longitudinal;
  if (name == "coupling_transverse") return &p.coupling_transverse;
  if (name == "ST") return &p.ST;
  return nullptr;
}

std::int32_t* integer_field(model::fixed_parameters& p, const std::string& name) {
  if (name == "Jmax") return &p.Jmax;
  if (name == "nmax") return &p.nmax;
  return nullptr;
}

std::int32_t* run_field(driver::run_lengths& r, const std::string& name) {
  if (name == "relaxation_samples") return &r.relaxation_samples;
  if (name == "steps_per_relaxation_sample") return &r.steps_per_relaxation_sample;
  if (name == "fid_points") return &r.fid_points;
  if (name == "steps_per_fid_point") return &r.steps_per_fid_point;
  return nullptr;
}

// Builds messages of the form  FILE:LINE: key 'section.name': what.
struct reporter {
  const std::string& path;
  [[noreturn]] void fail(int line, const std::string& key, const std::string& what) const {
    std::string m = path;
    if (line > 0) m += ":" + std::to_string(line);
    m += ": ";
    if (!key.empty()) m += "key '" + key + "': ";
    throw study_error(m + what);
  }
};

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

// The keys of a table in the order in which they stand in the file.
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& t) {
  std::vector<std::pair<std::string, const toml::node*>> keys;
  for (const auto& [k, v] : t) keys.emplace_back(std::string(k.str()), &v);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    const auto& sa = a.second->source().begin;
    const auto& sb = b.second->source().begin;
    return sa.line != sb.line ? sa.line < sb.line : sa.column < sb.column;
  });
  return keys;
}

// A value of parameter `name` read from node n.
scan_value value_of(const reporter& r, const std::string& key, const std::string& name,
                    const toml::node& n) {
  scan_value v;
  if (is_integer_parameter(name)) {
    if (!n.is_integer()) r.fail(line_of(n), key, "expected an integer");
    v.integer = true;
    v.i = n.as_integer()->get();
    v.d = static_cast<double>(v.i);
    if (v.i < std::numeric_limits<std::int32_t>::min() || v.i > std::numeric_limits<std::int32_t>::max())
      r.fail(line_of(n), key, "value out of range");
    return v;
  }
  if (n.is_integer()) {
    v.d = static_cast<double>(n.as_integer()->get());
  } else if (n.is_floating_point()) {
    v.d = n.as_floating_point()->get();
  } else {
    r.fail(line_of(n), key, "expected a number");
  }
  if (!std::isfinite(v.d)) r.fail(line_of(n), key, "expected a finite number");
  return v;
}

// The values of a range { start, stop, count, spacing }.
std::vector<scan_value> range_values(const reporter& r, const std::string& key,
                                     const std::string& name, const toml::table& t) {
  for (const auto& [k, v] : t) {
    const std::string ks(k.str());
    if (ks != "start" && ks != "stop" && ks != "count" && ks != "spacing")
      r.fail(line_of(v), key + "." + ks, "unknown key (a range has start, stop, count, spacing)");
  }
  const toml::node* start = t.get("start");
  const toml::node* stop = t.get("stop");
  const toml::node* count = t.get("count");
  const int line = line_of(t);
  if (!start || !stop || !count) r.fail(line, key, "a range needs start, stop and count");
  if (!count->is_integer()) r.fail(line_of(*count), key + ".count", "expected an integer");
  const std::int64_t n = count->as_integer()->get();
  if (n < 1) r.fail(line_of(*count), key + ".count", "a range needs at least one value");
  if (n > 1000000) r.fail(line_of(*count), key + ".count", "too many values");
  std::string spacing = "linear";
  if (const toml::node* s = t.get("spacing")) {
    if (!s->is_string()) r.fail(line_of(*s), key + ".spacing", "expected \"linear\" or \"log\"");
    spacing = s->as_string()->get();
    if (spacing != "linear" && spacing != "log")
      r.fail(line_of(*s), key + ".spacing", "expected \"linear\" or \"log\", not \"" + spacing + "\"");
  }
  const auto number = [&](const toml::node& node, const std::string& k) {
    if (node.is_integer()) return static_cast<double>(node.as_integer()->get());
    if (node.is_floating_point() && std::isfinite(node.as_floating_point()->get()))
      return node.as_floating_point()->get();
    r.fail(line_of(node), k, "expected a finite number");
  };
  const double a = number(*start, key + ".start");
  const double b = number(*stop, key + ".stop");
  if (spacing == "log" && !(a > 0 && b > 0))
    r.fail(line, key, "a log range needs a positive start and stop");

  std::vector<scan_value> values;
  for (std::int64_t i = 0; i < n; ++i) {
    double x;
    if (i == 0) {
      x = a;
    } else if (i == n - 1) {
      x = b;  // the end points exactly as written
    } else {
      const double f = static_cast<double>(i) / static_cast<double>(n - 1);
      x = spacing == "linear" ? a + (b - a) * f : std::exp(std::log(a) + (std::log(b) - std::log(a)) * f);
    }
    scan_value v;
    v.d = x;
    if (is_integer_parameter(name)) {
      if (x != std::nearbyint(x))
        r.fail(line, key, "the range gives the non-integer value " + shortest(x) + " for an integer parameter");
      v.integer = true;
      v.i = static_cast<std::int64_t>(x);
    }
    values.push_back(v);
  }
  return values;
}

// The [run] keys of the direct solves; false for any other key.
bool solve_key(const reporter& r, const std::string& key, const std::string& name,
               const toml::node& node, solve_options& o) {
  if (name == "equilibrium") {
    const std::string v = node.is_string() ? node.as_string()->get() : "";
    if (v != "relaxation" && v != "steady-state")
      r.fail(line_of(node), key, "expected \"relaxation\" or \"steady-state\"");
    o.steady_state = v == "steady-state";
    return true;
  }
  if (name == "spectrum") {
    const std::string v = node.is_string() ? node.as_string()->get() : "";
    if (v != "sampled" && v != "resolvent")
      r.fail(line_of(node), key, "expected \"sampled\" or \"resolvent\"");
    o.resolvent = v == "resolvent";
    return true;
  }
  if (name != "spectrum_omega") return false;
  const toml::table* t = node.as_table();
  if (!t) r.fail(line_of(node), key, "expected { start, stop, count }");
  for (const auto& [k, v] : *t) {
    const std::string ks(k.str());
    if (ks != "start" && ks != "stop" && ks != "count")
      r.fail(line_of(v), key + "." + ks, "unknown key (spectrum_omega has start, stop, count)");
  }
  const toml::node* start = t->get("start");
  const toml::node* stop = t->get("stop");
  const toml::node* count = t->get("count");
  if (!start || !stop || !count) r.fail(line_of(node), key, "needs start, stop and count");
  const auto number = [&](const toml::node& n, const std::string& k) {
    if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
    if (n.is_floating_point() && std::isfinite(n.as_floating_point()->get()))
      return n.as_floating_point()->get();
    r.fail(line_of(n), k, "expected a finite number");
  };
  o.omega_start = number(*start, key + ".start");
  o.omega_stop = number(*stop, key + ".stop");
  if (!count->is_integer() || count->as_integer()->get() < 2 || count->as_integer()->get() > 1000000)
    r.fail(line_of(*count), key + ".count", "expected an integer from 2 to 1000000");
  o.omega_count = static_cast<std::int32_t>(count->as_integer()->get());
  if (!(o.omega_start < o.omega_stop))
    r.fail(line_of(node), key, "start must be below stop");
  for (const double w : o.omegas())
    if (w == 0.0)
      r.fail(line_of(node), key,
             "the frequencies include 0, where the transform does not exist (rho12 tends to its "
             "equilibrium value, not to zero)");
  return true;
}

void set_parameter(model::fixed_parameters& p, const std::string& name, const scan_value& v) {
  if (std::int32_t* f = integer_field(p, name)) *f = static_cast<std::int32_t>(v.i);
  if (double* f = double_field(p, name)) *f = v.d;
}

bool is_power_of_two(std::int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Checks a point's parameters and run lengths; `where` tells how to name
// the values in a message (the line of the key that set them).
void check_point(const reporter& r, const point& pt, const std::map<std::string, int>& lines) {
  const auto line = [&](const std::string& name) {
    const auto it = lines.find(name);
    return it == lines.end() ? 0 : it->second;
  };
  const model::fixed_parameters& p = pt.parameters;
  const std::string at = " (point " + std::to_string(pt.number) + ")";
  if (p.Jmax < 0) r.fail(line("Jmax"), "Jmax", "must be at least 0, not " + std::to_string(p.Jmax) + at);
  if (p.nmax < 1) r.fail(line("nmax"), "nmax", "must be at least 1, not " + std::to_string(p.nmax) + at);
  if (!(p.ST > 0)) r.fail(line("ST"), "ST", "must be positive, not " + shortest(p.ST) + at);
  if (!(p.beta_hbar > 0))
    r.fail(line("beta_hbar"), "beta_hbar", "must be positive, not " + shortest(p.beta_hbar) + at);
  if (!(p.gamma > 0)) r.fail(line("gamma"), "gamma", "must be positive, not " + shortest(p.gamma) + at);

  // The bath's constants must exist: x cot x has poles at x = m pi, and the
  // k-th Matsubara term one where the k-th Matsubara frequency equals gamma.
  model::model_parameters d;
  static_cast<model::fixed_parameters&>(d) = p;
  model::derive_constants(d);
  const double x = d.half_beta_hbar_gamma;
  const std::string which = "beta_hbar*gamma/2 = " + shortest(x) + at;
  if (std::fabs(std::sin(x)) < 1e-9)
    r.fail(line("beta_hbar"), "beta_hbar", "cot has a pole at " + which);
  for (std::int32_t k = 1; k <= p.Jmax; ++k) {
    const float fk = static_cast<float>(k);
    const double s = static_cast<double>(fk * fk) * d.pi_single_squared - d.x_squared;
    if (std::fabs(s) < 1e-9 * d.pi_single_squared)
      r.fail(line("beta_hbar"), "beta_hbar",
             "Matsubara term " + std::to_string(k) + " has a pole at " + which);
  }
  if (!std::isfinite(d.x_cot_x) || !std::isfinite(d.matsubara_remainder))
    r.fail(line("beta_hbar"), "beta_hbar", "the bath's constants are not finite at " + which);

  const hierarchy_size size = size_of(p.Jmax, p.nmax);
  if (!size.fits)
    r.fail(line("nmax") ? line("nmax") : line("Jmax"), "nmax",
           "the hierarchy of Jmax = " + std::to_string(p.Jmax) + ", nmax = " + std::to_string(p.nmax) +
               " has more elements than a run can number" + at);

  const driver::run_lengths& l = pt.lengths;
  for (const std::string& name : run_names) {
    const std::int32_t v = *run_field(const_cast<driver::run_lengths&>(l), name);
    if (v < 1) r.fail(line(name), "run." + name, "must be at least 1, not " + std::to_string(v));
  }
  if (!is_power_of_two(l.fid_points) || l.fid_points < 8)
    r.fail(line("fid_points"), "run.fid_points",
           "the transform needs a power of two of at least 8, not " + std::to_string(l.fid_points));
  if (steps_of(l) > std::numeric_limits<std::int32_t>::max())
    r.fail(line("steps_per_relaxation_sample"), "run",
           "the run's " + std::to_string(steps_of(l)) + " steps do not fit the step counter");
}

}  // namespace

std::vector<double> solve_options::omegas() const {
  std::vector<double> w;
  for (std::int32_t i = 0; i < omega_count; ++i)
    w.push_back(i == omega_count - 1
                    ? omega_stop
                    : omega_start + (omega_stop - omega_start) *
                                        (static_cast<double>(i) / static_cast<double>(omega_count - 1)));
  return w;
}

const std::vector<std::string>& parameter_names() {
  static const std::vector<std::string> names = {"omega_0", "delta", "zeta", "gamma", "beta_hbar",
                                                 "coupling_longitudinal", "coupling_transverse",
                                                 "Jmax", "nmax", "ST"};
  return names;
}

bool is_integer_parameter(const std::string& name) { return name == "Jmax" || name == "nmax"; }

scan_value parameter_value(const model::fixed_parameters& p, const std::string& name) {
  model::fixed_parameters& q = const_cast<model::fixed_parameters&>(p);
  scan_value v;
  if (const std::int32_t* f = integer_field(q, name)) {
    v.integer = true;
    v.i = *f;
    v.d = *f;
  } else if (const double* g = double_field(q, name)) {
    v.d = *g;
  }
  return v;
}

hierarchy_size size_of(std::int32_t Jmax, std::int32_t nmax) {
  // C(n, k) built up as C(n - k + i, i), i = 1..k, each step exact.
  // Stops as soon as the count passes what 32 bits can number.
  const auto binomial = [](std::int64_t n, std::int64_t k, bool& ok) -> std::int64_t {
    std::uint64_t c = 1;
    for (std::int64_t i = 1; i <= k; ++i) {
      std::uint64_t product = 0;
      if (__builtin_mul_overflow(c, static_cast<std::uint64_t>(n - k + i), &product)) {
        ok = false;
        return 0;
      }
      c = product / static_cast<std::uint64_t>(i);
      if (c > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
        ok = false;
        return 0;
      }
    }
    return static_cast<std::int64_t>(c);
  };
  hierarchy_size s;
  if (Jmax < 0 || nmax < 1) return s;
  bool ok = true;
  const std::int64_t all = binomial(static_cast<std::int64_t>(nmax) + Jmax + 1, Jmax + 1, ok);
  const std::int64_t regular = binomial(static_cast<std::int64_t>(nmax) + Jmax, Jmax + 1, ok);
  s.fits = ok && all - 1 <= std::numeric_limits<std::int32_t>::max();
  s.total = all - 1;
  s.regular = regular;
  return s;
}

std::uint64_t memory_of(const point& p) {
  const hierarchy_size s = size_of(p.parameters.Jmax, p.parameters.nmax);
  const std::uint64_t J = static_cast<std::uint64_t>(p.parameters.Jmax);
  const std::uint64_t columns = static_cast<std::uint64_t>(s.total) + 2;
  const std::uint64_t slots = static_cast<std::uint64_t>(s.regular) + 1;
  // Tables over every element: index vector and both links (4 bytes per
  // component), the decay sum, the Matsubara weights.
  const std::uint64_t tables = columns * (12 * (J + 1) + 8 + 8 * J);
  // The integrator's copy of the links and coefficients of the regular
  // elements.
  const std::uint64_t kernel = slots * (8 * (J + 1) + 16 + 8 * J);
  // Two run states and five integrator buffers of 64 bytes per slot.
  const std::uint64_t states = 7 * slots * 64;
  return tables + kernel + states;
}

double damping_step_product(const model::fixed_parameters& p) {
  model::model_parameters d;
  static_cast<model::fixed_parameters&>(d) = p;
  model::derive_constants(d);
  double fastest = 0;
  for (std::size_t k = 0; k < d.rate.size(); ++k) fastest = std::max(fastest, d.rate[k]);
  return static_cast<double>(p.nmax - 1) * fastest * p.ST;
}

std::int64_t steps_of(const driver::run_lengths& l) {
  return static_cast<std::int64_t>(l.relaxation_samples) * l.steps_per_relaxation_sample +
         static_cast<std::int64_t>(l.fid_points) * l.steps_per_fid_point;
}

std::string shortest(double value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::string text_of(const scan_value& v) {
  if (v.integer) return std::to_string(v.i);
  // A real always reads back as a real: 1.0, not 1.
  std::string t = shortest(v.d);
  if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
  return t;
}

std::string parameters_toml(const point& pt) {
  std::ostringstream o;
  o << "# point " << pt.number << "\n[parameters]\n";
  for (const std::string& name : parameter_names())
    o << name << " = " << text_of(parameter_value(pt.parameters, name)) << "\n";
  o << "\n[run]\n";
  for (const std::string& name : run_names)
    o << name << " = " << *run_field(const_cast<driver::run_lengths&>(pt.lengths), name) << "\n";
  // Only what differs from the program's run, so that its points read as before.
  if (pt.solves.steady_state) o << "equilibrium = \"steady-state\"\n";
  if (pt.solves.resolvent)
    o << "spectrum = \"resolvent\"\nspectrum_omega = { start = " << text_of({false, 0, pt.solves.omega_start})
      << ", stop = " << text_of({false, 0, pt.solves.omega_stop}) << ", count = " << pt.solves.omega_count
      << " }\n";
  return o.str();
}

study_definition parse_study(const std::string& text, const std::string& path) {
  const reporter r{path};
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    r.fail(static_cast<int>(e.source().begin.line), "", std::string(e.description()));
  }

  study_definition s;
  s.path = path;
  s.text = text;
  std::map<std::string, int>& lines = s.lines;

  for (const auto& [key, node] : in_file_order(root)) {
    if (key != "parameters" && key != "run" && key != "scan")
      r.fail(line_of(*node), key, "unknown key (a study has [parameters], [run] and [scan])");
    if (!node->is_table()) r.fail(line_of(*node), key, "expected a table [" + key + "]");
  }

  if (const toml::table* t = root["parameters"].as_table()) {
    for (const auto& [name, node] : in_file_order(*t)) {
      const std::string key = "parameters." + name;
      const auto& names = parameter_names();
      if (std::find(names.begin(), names.end(), name) == names.end())
        r.fail(line_of(*node), key, "unknown parameter");
      set_parameter(s.base, name, value_of(r, key, name, *node));
      lines[name] = line_of(*node);
    }
  }
  if (const toml::table* t = root["run"].as_table()) {
    for (const auto& [name, node] : in_file_order(*t)) {
      const std::string key = "run." + name;
      if (solve_key(r, key, name, *node, s.solves)) {
        lines[name] = line_of(*node);
        continue;
      }
      std::int32_t* field = run_field(s.lengths, name);
      if (!field) r.fail(line_of(*node), key, "unknown key (the run lengths are relaxation_samples, steps_per_relaxation_sample, fid_points, steps_per_fid_point; the solves equilibrium, spectrum, spectrum_omega)");
      if (!node->is_integer()) r.fail(line_of(*node), key, "expected an integer");
      const std::int64_t v = node->as_integer()->get();
      if (v < 1 || v > std::numeric_limits<std::int32_t>::max())
        r.fail(line_of(*node), key, "must be between 1 and 2147483647, not " + std::to_string(v));
      *field = static_cast<std::int32_t>(v);
      lines[name] = line_of(*node);
    }
  }

  if (s.solves.omega_count > 0 && !s.solves.resolvent)
    r.fail(lines["spectrum_omega"], "run.spectrum_omega", "needs spectrum = \"resolvent\"");
  if (s.solves.resolvent && s.solves.omega_count == 0)
    r.fail(lines["spectrum"], "run.spectrum",
           "spectrum = \"resolvent\" needs spectrum_omega = { start, stop, count }");

  const toml::table* scan = root["scan"].as_table();
  if (!scan) r.fail(0, "scan", "the study scans nothing: add a [scan] table with at least one parameter");
  s.combine = "grid";
  int scan_line = line_of(*scan);
  for (const auto& [name, node] : in_file_order(*scan)) {
    const std::string key = "scan." + name;
    if (name == "combine") {
      if (!node->is_string() ||
          (node->as_string()->get() != "grid" && node->as_string()->get() != "zip"))
        r.fail(line_of(*node), key, "expected \"grid\" or \"zip\"");
      s.combine = node->as_string()->get();
      continue;
    }
    const auto& names = parameter_names();
    if (std::find(names.begin(), names.end(), name) == names.end())
      r.fail(line_of(*node), key, "unknown parameter");
    scan_axis axis;
    axis.name = name;
    axis.line = line_of(*node);
    if (const toml::array* a = node->as_array()) {
      for (const toml::node& v : *a) axis.values.push_back(value_of(r, key, name, v));
      if (axis.values.empty()) r.fail(axis.line, key, "an empty list scans nothing");
    } else if (const toml::table* range = node->as_table()) {
      axis.values = range_values(r, key, name, *range);
    } else {
      r.fail(axis.line, key, "expected a list of values or a range { start, stop, count, spacing }");
    }
    lines[name] = axis.line;
    s.axes.push_back(std::move(axis));
  }
  if (s.axes.empty())
    r.fail(scan_line, "scan", "the study scans nothing: give at least one parameter a list or a range");

  // The points.
  std::size_t count = 1;
  if (s.combine == "zip") {
    count = s.axes.front().values.size();
    for (const scan_axis& a : s.axes)
      if (a.values.size() != count)
        r.fail(a.line, "scan." + a.name,
               "combine = \"zip\" takes lists of equal length: " + std::to_string(a.values.size()) +
                   " values here, " + std::to_string(count) + " in scan." + s.axes.front().name);
  } else {
    for (const scan_axis& a : s.axes) {
      count *= a.values.size();
      if (count > 1000000) r.fail(a.line, "scan." + a.name, "the grid has more than a million points");
    }
  }
  for (std::size_t n = 0; n < count; ++n) {
    point pt;
    pt.number = static_cast<std::int32_t>(n);
    pt.parameters = s.base;
    pt.lengths = s.lengths;
    pt.solves = s.solves;
    std::size_t rest = n;
    std::vector<std::size_t> index(s.axes.size());
    for (std::size_t a = s.axes.size(); a-- > 0;) {
      if (s.combine == "zip") {
        index[a] = n;
      } else {
        index[a] = rest % s.axes[a].values.size();
        rest /= s.axes[a].values.size();
      }
    }
    for (std::size_t a = 0; a < s.axes.size(); ++a) {
      const scan_value& v = s.axes[a].values[index[a]];
      set_parameter(pt.parameters, s.axes[a].name, v);
      pt.scanned.push_back(v);
    }
    check_point(r, pt, lines);
    s.points.push_back(std::move(pt));
  }

  // Two points with the same parameters would be the same run twice.
  std::map<std::string, std::int32_t> seen;
  for (const point& pt : s.points) {
    const std::string body = parameters_toml(pt).substr(parameters_toml(pt).find('\n') + 1);
    const auto [it, fresh] = seen.emplace(body, pt.number);
    if (!fresh)
      r.fail(s.axes.front().line, "scan",
             "points " + std::to_string(it->second) + " and " + std::to_string(pt.number) +
                 " have the same parameters");
  }
  return s;
}

study_definition read_study(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw study_error(path + ": cannot read the study file");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw study_error(path + ": cannot read the study file");
  return parse_study(text.str(), path);
}

}  // namespace study
