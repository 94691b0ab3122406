/*
 * Ties the names a study file uses to the members they set, and turns points into step counts,
 * sizes, stability figures and text. Lookup, reading, setting and writing all go through two
 * tables of names and member pointers, so a new entry there reaches them together. The size and
 * damping of a point are chosen in a fixed order: a system of N levels first, then baths of its
 * own, else the program's bath. The text functions build on shortest, so numbers in messages and
 * in TOML read alike.
 */
#include "study/study_model.hpp"

#include "hierarchy/hierarchy_size.hpp"
#include "study/bath_table.hpp"
#include "study/nlevel_point.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace study {

// An integer fills d as well as i, so a reader of d need not ask which kind it holds.
scan_value model_parameter::get(const model::fixed_parameters& p) const {
  scan_value v;
  if (is_integer()) {
    v.integer = true;
    v.i = p.*integer;
    v.d = static_cast<double>(v.i);
  } else {
    v.d = p.*real;
  }
  return v;
}

// Takes v.i for an integer parameter and v.d for a real one; the value's own integer flag is not
// consulted.
void model_parameter::set(model::fixed_parameters& p, const scan_value& v) const {
  if (is_integer()) p.*integer = static_cast<std::int32_t>(v.i);
  else p.*real = v.d;
}

const std::vector<model_parameter>& model_parameter_table() {
  using P = model::fixed_parameters;
  // Built once and never changed, so the pointers that find_model_parameter returns stay valid.
  // The nullptr of Jmax and nmax fills the slot for a real member; their second pointer is what
  // makes is_integer true.
  static const std::vector<model_parameter> table = {
      {"omega_0", &P::omega_0},
      {"delta", &P::delta},
      {"zeta", &P::zeta},
      {"gamma", &P::gamma},
      {"beta_hbar", &P::beta_hbar},
      {"coupling_longitudinal", &P::coupling_longitudinal},
      {"coupling_transverse", &P::coupling_transverse},
      {"Jmax", nullptr, &P::Jmax},
      {"nmax", nullptr, &P::nmax},
      {"ST", &P::ST},
  };
  return table;
}

const model_parameter* find_model_parameter(std::string_view name) {
  for (const model_parameter& p : model_parameter_table())
    if (p.name == name) return &p;
  return nullptr;
}

const std::vector<run_length>& run_length_table() {
  using R = driver::run_lengths;
  static const std::vector<run_length> table = {
      {"relaxation_samples", &R::relaxation_samples},
      {"steps_per_relaxation_sample", &R::steps_per_relaxation_sample},
      {"fid_points", &R::fid_points},
      {"steps_per_fid_point", &R::steps_per_fid_point},
  };
  return table;
}

const run_length* find_run_length(std::string_view name) {
  for (const run_length& r : run_length_table())
    if (r.name == name) return &r;
  return nullptr;
}

std::vector<double> value_range::values() const {
  std::vector<double> x;
  // A count of 0 gives no values. With a count of 1 the first branch takes the only value, so the
  // division by count - 1 is never reached with 0.
  for (std::int64_t i = 0; i < count; ++i) {
    if (i == 0) {
      x.push_back(start);
    } else if (i == count - 1) {
      x.push_back(stop);  // the end points exactly as written
    } else {
      const double f = static_cast<double>(i) / static_cast<double>(count - 1);
      // Logarithmic spacing is even in the logarithm and needs both ends positive. From 1 to 100
      // in 3 values the middle has f = 0.5, which gives 10; linear spacing gives 50.5.
      x.push_back(logarithmic ? std::exp(std::log(start) + (std::log(stop) - std::log(start)) * f)
                              : start + (stop - start) * f);
    }
  }
  return x;
}

int study_definition::line_of(const std::string& name) const {
  const auto it = origins.find(name);
  return it == origins.end() ? 0 : it->second.line;
}

std::string study_definition::key_of(const std::string& name) const {
  const auto it = origins.find(name);
  if (it != origins.end()) return it->second.key;
  // A name that is not a model parameter is taken for a run length: nmax becomes parameters.nmax,
  // fid_points becomes run.fid_points.
  return (find_model_parameter(name) ? "parameters." : "run.") + name;
}

double damping_step_product(const model::fixed_parameters& p) {
  model::model_parameters d;
  // Assigns only the fixed part of d, through a reference to its base; derive_constants must
  // follow before d.rate is read.
  static_cast<model::fixed_parameters&>(d) = p;
  model::derive_constants(d);
  double fastest = 0;
  for (std::size_t k = 0; k < d.rate.size(); ++k) fastest = std::max(fastest, d.rate[k]);
  // With nmax = 4, a fastest rate of 2 and ST = 0.1 this is 3 * 2 * 0.1 = 0.6, well below
  // runge_kutta_stability_limit. A hierarchy with nmax = 1 gives 0.
  return static_cast<double>(p.nmax - 1) * fastest * p.ST;
}

double damping_step_product(const point& p) {
  if (p.system) return nlevel_damping_step_product(p);
  return p.baths.empty() ? damping_step_product(p.parameters) : bath_damping_step_product(p);
}

std::int64_t elements_of(const point& p) {
  if (p.system) return nlevel_elements(p);
  return p.baths.empty() ? hierarchy::size_of(p.parameters.Jmax, p.parameters.nmax).regular : bath_elements(p);
}

std::int64_t steps_of(const driver::run_lengths& l) {
  // Each product is widened before it is multiplied: 100000 samples of 100000 steps are 10^10,
  // beyond 32 bits. 15 samples of 10000 steps and 512 points of 100 steps give 201200.
  return static_cast<std::int64_t>(l.relaxation_samples) * l.steps_per_relaxation_sample +
         static_cast<std::int64_t>(l.fid_points) * l.steps_per_fid_point;
}

std::int64_t relaxation_steps_of(const point& p) {
  // A point of [system] relaxes only towards "equilibrium".
  if (p.system && p.system->initial != initial_kind::equilibrium) return 0;
  return p.solves.steady_state ? 0
                               : static_cast<std::int64_t>(p.lengths.relaxation_samples) *
                                     p.lengths.steps_per_relaxation_sample;
}

std::int64_t steps_of(const point& p) {
  // The fid's length follows from the run lengths, and so does that of any point with a system;
  // another sequence brings its own step count.
  const std::int64_t train =
      p.system || p.sequence.program ? static_cast<std::int64_t>(p.lengths.fid_points) * p.lengths.steps_per_fid_point
                         : p.sequence.steps;
  return relaxation_steps_of(p) + train;
}

bool has_own_sequence(const study_definition& s) {
  return s.sequence.given || std::any_of(s.axes.begin(), s.axes.end(), [](const scan_axis& a) {
           return is_sequence_variable(a.name);
         });
}

std::string run_description(const study_definition& s) {
  if (s.nlevel) return nlevel_run_description(s);
  const driver::run_lengths& l = s.lengths;
  std::string t = s.solves.steady_state
                      ? "the equilibrium by a steady-state solve (no relaxation)"
                      : count_of(static_cast<std::size_t>(l.relaxation_samples), "relaxation sample") + " of " +
                            count_of(static_cast<std::size_t>(l.steps_per_relaxation_sample), "step");
  if (s.solves.adaptive) t += ", the error-controlled integrator at tolerance " + shortest(s.solves.tolerance);
  // The first point stands for the whole study here. The test for empty points guards front(), and
  // such a study falls back to the wording for the decay.
  if (has_own_sequence(s) && !s.points.empty())
    t += ", then the sequence " + s.points.front().sequence.name + " (" + s.points.front().sequence.train.title +
         ")";
  else
    t += ", " + count_of(static_cast<std::size_t>(l.fid_points), "decay point") + " of " +
         count_of(static_cast<std::size_t>(l.steps_per_fid_point), "step");
  if (s.solves.resolvent)
    t += ", the resolvent spectrum at " +
         count_of(static_cast<std::size_t>(s.solves.spectrum_omega.count), "frequency", "frequencies");
  if (s.solves.convergence_check) t += ", and again one level deeper for the convergence check";
  return t;
}

std::string shortest(double value) {
  char buffer[64];
  // Without a precision to_chars writes the fewest digits that read back to the same double, at
  // most 24 characters, so the buffer cannot run out. It writes no terminating null, hence the
  // length from r.ptr.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::string text_of(const scan_value& v) {
  if (v.integer) return std::to_string(v.i);
  // A real always reads back as a real: 1.0, not 1.
  std::string t = shortest(v.d);
  // The n catches inf and nan, which take no decimal point. So 5 becomes 5.0, while 0.5 and 1e+20
  // stay as they are.
  if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
  return t;
}

std::string count_of(std::size_t n, const std::string& thing) { return count_of(n, thing, thing + "s"); }

std::string count_of(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string complex_text(const std::complex<double>& c) {
  // -0 is written 0: a sign without a value says nothing.
  const auto part = [](double x) { return shortest(x == 0.0 ? 0.0 : std::abs(x)); };
  // The signs are written from re and im, and part writes only magnitudes: (1, -0.5) gives 1 - 0.5
  // i.
  const double re = c.real(), im = c.imag();
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
  std::string text = re < 0.0 ? "-" : "";
  text += part(re);
  text += im < 0.0 ? " - " : " + ";
  text += part(im);
  text += " i";
  return text;
}

bool is_program_bath_parameter(std::string_view name) {
  return name == "gamma" || name == "Jmax" || name == "coupling_longitudinal" || name == "coupling_transverse";
}

// The order of the pieces matters: in TOML a key belongs to the last table header above it, so the
// keys of [run] must all be written before the baths and the sequence open tables of their own.
std::string parameters_toml(const point& pt) {
  std::ostringstream o;
  o << "# point " << pt.number << "\n[parameters]\n";
  if (pt.system) {
    // A point of [system]: the depth and the step, the run's lengths and
    // the point's own tables.
    o << "nmax = " << pt.parameters.nmax << "\nST = " << text_of({false, 0, pt.parameters.ST}) << "\n\n[run]\n";
    for (const run_length& r : run_length_table()) o << r.name << " = " << pt.lengths.*(r.member) << "\n";
    if (pt.solves.density) o << "density = true\n";
    o << "\n" << pt.system_tables;
    return o.str();
  }
  for (const model_parameter& p : model_parameter_table())
    if (pt.baths.empty() || !is_program_bath_parameter(p.name))
      o << p.name << " = " << text_of(p.get(pt.parameters)) << "\n";
  o << "\n[run]\n";
  for (const run_length& r : run_length_table()) o << r.name << " = " << pt.lengths.*(r.member) << "\n";
  // Only what differs from the program's run, so that its points read as before.
  if (pt.solves.steady_state) o << "equilibrium = \"steady-state\"\n";
  if (pt.solves.adaptive)
    o << "integrator = \"adaptive\"\ntolerance = " << text_of({false, 0, pt.solves.tolerance}) << "\n";
  if (pt.solves.resolvent) {
    const value_range& w = pt.solves.spectrum_omega;
    // No spacing key is written, since the resolvent's range is linear.
    o << "spectrum = \"resolvent\"\nspectrum_omega = { start = " << text_of({false, 0, w.start})
      << ", stop = " << text_of({false, 0, w.stop}) << ", count = " << w.count << " }\n";
  }
  if (pt.solves.convergence_check) o << "convergence_check = true\n";
  o << baths_toml(pt.baths);
  o << sequence_toml(pt.sequence, pt.parameters.ST);
  return o.str();
}

}  // namespace study
