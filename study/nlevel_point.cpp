/*
 * Scans and runs N-level studies, those whose file has a [system] table. A scan axis is checked
 * against the file as written. For each point the file's text is then parsed afresh, the scanned
 * values are put into its tables, and the result is read as a system description. The compute step
 * brings the hierarchy to its start, by a direct solve, a relaxation or a given matrix, then takes
 * the optional spectrum and records the density matrix at even intervals. That record and its
 * interval feed the data files, the result keys and the warnings, so both must be filled before
 * any of these are written.
 */
#include "study/nlevel_point.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <Eigen/Dense>

#include "direct/nlevel_generator.hpp"
#include "direct/nlevel_solve.hpp"
#include "evolution/nlevel_state.hpp"
#include "fastengine/nlevel_equations.hpp"
#include "fastengine/nlevel_propagator.hpp"
#include "hierarchy/general_hierarchy.hpp"
#include "study/bath_table.hpp"
#include "study/folder.hpp"
#include "textout/record.hpp"

namespace study {

namespace {

// "hamiltonian[i][j]" -> (i, j), 1-based; (0, 0) when not of that form.
std::pair<int, int> hamiltonian_entry(const std::string& name) {
  const std::string head = "hamiltonian[";
  if (name.rfind(head, 0) != 0) return {0, 0};
  int i = 0, j = 0;
  char close1 = 0, open2 = 0, close2 = 0;
  // The range of the numbers is left to the caller: "hamiltonian[0][3]" parses to (0, 3), and
  // nlevel_axis refuses it. The peek after the last bracket turns away trailing text, as in
  // "hamiltonian[1][2]x".
  std::istringstream in(name.substr(head.size()));
  if (!(in >> i >> close1 >> open2 >> j >> close2) || close1 != ']' || open2 != '[' || close2 != ']') return {0, 0};
  if (in.peek() != std::char_traits<char>::eof()) return {0, 0};
  return {i, j};
}

// "bath<b>.<key>" -> (b, key); b = 0 when not of that form.
std::pair<std::size_t, std::string> bath_entry(const std::string& name) {
  // This test has to come first, because the lines below take the dot and the digits for granted.
  // For "bath2.lambda" the dot is at 5, so substr(4, 1) gives "2" and the rest is "lambda".
  if (!is_bath_parameter(name)) return {0, ""};
  const std::size_t dot = name.find('.');
  return {static_cast<std::size_t>(std::stoul(name.substr(4, dot - 4))), name.substr(dot + 1)};
}

// b counts from 1, as in the scan's names. Null means there is no bath array, b is out of range,
// or the entry is not a table.
const toml::table* bath_table_of(const toml::table& root, std::size_t b) {
  const toml::array* baths = root["bath"].as_array();
  if (!baths || b < 1 || b > baths->size()) return nullptr;
  return (*baths)[b - 1].as_table();
}

std::size_t bath_count(const toml::table& root) {
  const toml::array* baths = root["bath"].as_array();
  return baths ? baths->size() : 0;
}

// Puts one scanned value in place in the file's tables.
void substitute(toml::table& root, const std::string& name, const scan_value& v) {
  // The tables are dereferenced unchecked here and below, so [system], the named row and the named
  // bath must exist. nlevel_axis refuses row and bath numbers that the file does not have.
  toml::table& system = *root["system"].as_table();
  if (name == "temperature") {
    system.insert_or_assign("temperature", v.d);
    return;
  }
  const auto [i, j] = hamiltonian_entry(name);
  if (i > 0) {
    toml::array& rows = *system["hamiltonian"].as_array();
    const auto set = [&](int r, int c) {
      toml::array& row = *rows[static_cast<std::size_t>(r - 1)].as_array();
      row.replace(row.begin() + (c - 1), v.d);
    };
    set(i, j);
    // Both halves of the matrix are written, so a scan of hamiltonian[1][2] also sets [2][1]. A
    // diagonal entry is its own mirror and is set once.
    if (i != j) set(j, i);
    return;
  }
  // What is neither the temperature nor a Hamiltonian entry must be a bath key here. With b = 0
  // the index b - 1 would wrap around.
  const auto [b, key] = bath_entry(name);
  toml::table& bath = *(*root["bath"].as_array())[b - 1].as_table();
  // A whole number stays a TOML integer, so that the table reader meets the same type as if the
  // value had been written in the file.
  if (v.integer) bath.insert_or_assign(key, v.i);
  else bath.insert_or_assign(key, v.d);
}

// True for the names that live in the file's tables. nmax and ST are left out, as the code here
// takes them from the point's parameters.
bool is_nlevel_axis(const std::string& name) { return !is_nlevel_parameter(name); }

// The file's tables with point pt's scanned values.
toml::table point_root(const study_definition& s, const point& pt) {
  // Parsing the text again gives each call its own tables, so one point's values cannot leak into
  // the next. pt.scanned runs parallel to s.axes, one value per axis in the same order.
  toml::table root = study_reader(s.path).document(s.text);
  for (std::size_t a = 0; a < s.axes.size(); ++a)
    if (is_nlevel_axis(s.axes[a].name)) substitute(root, s.axes[a].name, pt.scanned[a]);
  return root;
}

std::int32_t term_count(const model::nlevel_system& system) {
  std::int32_t k = 0;
  for (const model::system_bath& b : system.baths) k += static_cast<std::int32_t>(b.exponents.size());
  return k;
}

void console_line(const std::string& text) {
  textout::free_form_record(textout::console_unit).append(text).finish();
}

// Only the real parts of the diagonal count, and the deviation from 1 is returned without its
// sign.
double trace_error(const model::square_matrix& rho) {
  double t = 0.0;
  for (std::int32_t m = 0; m < rho.size(); ++m) t += rho(m, m).real();
  return std::abs(t - 1.0);
}

// Sample 0 is t = 0. Multiplying by the index, rather than adding up intervals, keeps rounding
// errors from accumulating over a long record.
double sample_time(const point_results& r, std::size_t k) { return static_cast<double>(k) * r.nlevel_interval; }

}  // namespace

bool is_nlevel_parameter(const std::string& name) { return name == "nmax" || name == "ST"; }

// Turns one key of the scan table into an axis, trying temperature, then Hamiltonian entries, then
// bath keys. The code relies on r.fail not returning: what follows each check uses what the check
// established.
scan_axis nlevel_axis(const study_reader& r, const study_definition& s, const std::string& name,
                      const toml::node& value) {
  const std::string key = "scan." + name;
  const toml::table root = r.document(s.text);
  const toml::table& system = *root["system"].as_table();
  const auto also_set = [&](const toml::node& set, const std::string& set_key) {
    r.fail(value, key,
           "also set by key '" + set_key + "' on line " + std::to_string(line_of(set)) +
               ": a key is either set in its table or scanned, not both");
  };
  const auto real = [&](const toml::node& n) {
    scan_value v;
    v.d = r.finite_number(n, key);
    return v;
  };
  scan_axis axis;
  axis.name = name;
  axis.line = line_of(value);
  if (name == "temperature") {
    if (const toml::node* t = system.get("temperature")) also_set(*t, "system.temperature");
    axis.values = r.scan_values(value, key, false, "", real);
    return axis;
  }
  const auto [i, j] = hamiltonian_entry(name);
  // The prefix test catches malformed names too. "hamiltonian[1]" parses to (0, 0) but still gets
  // the message about entries and their range, not the one about an unknown key.
  if (i != 0 || name.rfind("hamiltonian", 0) == 0) {
    const toml::array* rows = system["hamiltonian"].as_array();
    // Without a Hamiltonian in the file n is 0 and any entry is refused, since a scan replaces
    // entries of a written matrix and cannot create one.
    const auto n = static_cast<int>(rows ? rows->size() : 0);
    if (i < 1 || j < 1 || i > n || j > n)
      r.fail(value, key,
             "expected an entry hamiltonian[i][j] with i and j from 1 to " + std::to_string(n) +
                 " (the Hamiltonian's rows)");
    // The written entries are the scan's to replace: H stays Hermitian.
    axis.values = r.scan_values(value, key, false, "", real);
    return axis;
  }
  const auto [b, sub] = bath_entry(name);
  // Must stand before the general b == 0 case, which would otherwise call a key of the two-level
  // system unknown.
  if (b == 0 && find_model_parameter(name))
    r.fail(value, key,
           "belongs to the program's two-level system and does not apply with [system] (a study with [system] "
           "scans temperature, hamiltonian[i][j], bath<b>.lambda, .gamma, .omega, .terms, and nmax, ST)");
  if (b == 0)
    r.fail(value, key,
           "unknown key for a study with [system] (it scans temperature, hamiltonian[i][j], bath<b>.lambda, "
           ".gamma, .omega, .terms, and nmax, ST)");
  const toml::table* bath = bath_table_of(root, b);
  if (!bath)
    r.fail(value, key,
           "there is no bath " + std::to_string(b) + " (the study has " + count_of(bath_count(root), "[[bath]] table") +
               ")");
  if (const toml::node* set = bath->get(sub)) also_set(*set, "bath" + std::to_string(b) + "." + sub);
  // A written tau_c counts as setting gamma, so a scan of gamma beside it is refused as a double
  // setting, just as a written gamma is.
  if (sub == "gamma" && bath->get("tau_c")) also_set(*bath->get("tau_c"), "bath" + std::to_string(b) + ".tau_c");
  axis.values = bath_axis_values(r, key, name, value);
  return axis;
}

// Reads the system with this point's values in place, so a value that makes the system invalid
// shows up here. The error is then reworded to tell which point and which scanned values led to
// it.
std::shared_ptr<const system_description> nlevel_point_system(const study_definition& s, const point& pt) {
  const toml::table root = point_root(s, pt);
  try {
    return std::make_shared<const system_description>(read_system_table(s.path, root));
  } catch (const study_error& e) {
    std::string with;
    for (std::size_t a = 0; a < s.axes.size(); ++a)
      if (is_nlevel_axis(s.axes[a].name))
        with += (with.empty() ? ", with " : ", ") + s.axes[a].name + " = " + text_of(pt.scanned[a]);
    // With no table value scanned the reader's message already fits the file, so it goes on
    // unchanged. Axes over nmax or ST do not count here.
    if (with.empty()) throw;
    // A value the scan put in place has no line of its own in the file:
    // the message names the scan's key and line instead.
    std::string message = e.what();
    // Matches a message with no line number after the path. One that begins "path:12: key '" does
    // not match and keeps its place, and gains only the point and its values at the end.
    const std::string unplaced = s.path + ": key '";
    if (message.rfind(unplaced, 0) == 0) {
      const std::size_t end = message.find("': ", unplaced.size());
      std::string key = message.substr(unplaced.size(), end - unplaced.size());
      if (key.rfind("system.", 0) == 0) key = key.substr(7);
      for (const scan_axis& axis : s.axes) {
        const auto [i, j] = hamiltonian_entry(axis.name);
        // substitute also writes the mirrored entry, so the reader may complain of [2][1] where
        // the scan named [1][2]. Both must lead back to the same axis.
        const bool mirror = i > 0 && key == "hamiltonian[" + std::to_string(j) + "][" + std::to_string(i) + "]";
        if (end != std::string::npos && (axis.name == key || mirror)) {
          message = s.path + ":" + std::to_string(axis.line) + ": key 'scan." + axis.name + "'" + message.substr(end + 1);
          break;
        }
      }
    }
    throw study_error(message + " (point " + std::to_string(pt.number) + with + ")");
  }
}

// Writes out the [system] and [[bath]] tables as this point sees them, with scanned values in
// place. Other tables of the study file are left out, and so are nmax and ST.
std::string nlevel_tables_toml(const study_definition& s, const point& pt) {
  const toml::table root = point_root(s, pt);
  toml::table tables;
  tables.insert("system", *root["system"].as_table());
  if (const toml::array* baths = root["bath"].as_array()) tables.insert("bath", *baths);
  std::ostringstream o;
  o << toml::toml_formatter(tables) << "\n";
  return o.str();
}

std::int64_t nlevel_elements(const point& p) {
  return hierarchy::general_hierarchy_size(term_count(p.system->system), p.parameters.nmax);
}

// For the tables, 12 650 elements of 21 terms take 12 * 21 + 16 = 268 bytes each, about 3.4 MB,
// and twice that for the two copies. A count of elements below 1 gives 0.
std::uint64_t nlevel_memory(const point& p) {
  const std::int64_t n = nlevel_elements(p);
  if (n < 1) return 0;
  const auto elements = static_cast<std::uint64_t>(n);
  const auto K = static_cast<std::uint64_t>(term_count(p.system->system));
  const std::int32_t N = p.system->system.levels();
  // Index vector and both links (4 bytes per term each) and the damping of
  // every element, in the hierarchy and again in the fast engine's tables;
  // the state; the fast propagator's five packed buffers and the packed
  // copy of the state that each advance makes (one fifth of them again).
  const std::uint64_t tables = 2 * elements * (12 * K + 16);
  const std::int64_t buffers = fastengine::nlevel_propagator_bytes(N, n);
  if (buffers < 0) return std::numeric_limits<std::uint64_t>::max();
  const auto packed = static_cast<std::uint64_t>(buffers);
  // The state is sized by the number of auxiliary elements, which is one less than n because
  // element 0 is counted apart.
  return tables + evolution::nlevel_state_bytes(N, static_cast<std::int32_t>(n - 1)) + packed + packed / 5;
}

// Takes the fastest rate of all baths for each of nmax - 1 levels, times the step. With nmax = 4,
// a fastest rate of 0.5 and ST = 0.1 this is 3 * 0.5 * 0.1 = 0.15. It is 0 for nmax = 1 or without
// bath terms.
double nlevel_damping_step_product(const point& p) {
  double fastest = 0.0;
  for (const model::system_bath& b : p.system->system.baths)
    for (const model::bath_exponent& x : b.exponents) fastest = std::max(fastest, std::abs(x.nu));
  return static_cast<double>(p.parameters.nmax - 1) * fastest * p.parameters.ST;
}

double nlevel_estimated_seconds(const point& p) {
  // The fast engine's element pass on one core: the Hamiltonian's
  // commutator over the element's N x P packed entries (P = 4 ceil(N/4))
  // and, per term, a neighbour's product of about 8 N P operations, with a
  // fixed cost per element besides.  Fitted to the 7-site FMO hierarchy
  // (12 650 elements of 21 terms: 32 ms a step on one core) and the example
  // dimer.
  const double N = p.system->system.levels();
  const double P = fastengine::packed_stride(p.system->system.levels());
  const double K = term_count(p.system->system);
  const double elements = static_cast<double>(std::max<std::int64_t>(nlevel_elements(p), 0));
  // For N = 7, P = 8 and K = 21 the bracket is 784 + 9408 = 10 192, which gives about 6.6e-7 s.
  // Times 4 stages and 12 650 elements that is some 33 ms a step, close to the measured 32.
  const double per_element_stage = (2.0 * N * N * P + 8.0 * K * N * P) * 6.2e-11 + 3e-8;
  const double steps = static_cast<double>(steps_of(p));
  return steps * 4.0 * elements * per_element_stage + 0.05;
}

// Runs one point from start to data files. A requested steady state takes precedence over the
// initial state of the system table. The files are named without a folder, so where they land is
// not decided here.
point_results compute_nlevel_point(const point& p) {
  const system_description& d = *p.system;
  // The fast engine, whose every value is the plain reference's
  // (evolution::nlevel_propagator_ref), on the point's threads.
  const fastengine::nlevel_equations equations(d.system, p.parameters.nmax);
  const fastengine::nlevel_propagator propagator(equations, p.parameters.ST);
  const std::int32_t N = equations.levels();
  console_line("system of " + count_of(static_cast<std::size_t>(N), "level") + ", " +
               count_of(d.system.baths.size(), "bath") + ", " +
               count_of(static_cast<std::size_t>(equations.table().term_count()), "term") + ", depth nmax = " +
               std::to_string(p.parameters.nmax));
  console_line("hierarchy elements (propagated) = " + std::to_string(equations.n_regular() + 1));
  evolution::nlevel_state state(N, equations.n_regular());
  // Handed to each advance and carried on from the relaxation into the record, so after the
  // relaxation it holds the steps of that part alone.
  std::int32_t step_count = 0;
  const bool spectrum = p.solves.resolvent;
  // The direct solves' generator, assembled once for both.
  const direct::sparse_matrix A = p.solves.steady_state || spectrum
                                      ? direct::assemble_generator(equations.reference())
                                      : direct::sparse_matrix();
  if (p.solves.steady_state) {
    // Refused when the file is read unless unique (study/expansion.cpp).
    state = direct::nlevel_steady_state(equations.reference(), A);
    console_line("equilibrium by the steady-state solve (element 0 and every auxiliary element)");
  } else if (d.initial == initial_kind::equilibrium) {
    // Each level starts with the same population, 0.25 for four levels, so the trace is 1. Only
    // element 0 is set, as with a given initial state; the auxiliary elements stay as the state
    // was constructed.
    model::square_matrix mixed(N);
    for (std::int32_t m = 0; m < N; ++m) mixed(m, m) = 1.0 / static_cast<double>(N);
    state.set_matrix(0, mixed);
    for (std::int32_t s = 0; s < p.lengths.relaxation_samples; ++s)
      propagator.advance(state, p.lengths.steps_per_relaxation_sample, step_count);
    console_line("relaxation from the maximally mixed state: " + std::to_string(step_count) + " steps");
  } else {
    state.set_matrix(0, d.initial_state);
  }
  point_results out;
  if (spectrum) {
    // The equilibrium hierarchy's dipole spectrum, before the record moves
    // the state; the frequencies as written, solved in the code's units.
    out.absorption_omegas = p.solves.omegas();
    // Converted frequencies serve the solve alone. absorption_omegas keeps the values as written,
    // which the file and the peak report. The dipole is dereferenced unchecked, so a point that
    // asks for the spectrum must have one.
    std::vector<double> internal;
    for (const double w : out.absorption_omegas) internal.push_back(model::energy_to_internal(d.units, w));
    const std::vector<std::complex<double>> S =
        direct::dipole_spectrum(equations.reference(), A, state, *d.dipole, internal, 0.0, 0);
    for (const std::complex<double>& s : S) out.absorption.push_back(s.real());
    write_file_atomically("absorption.dat", nlevel_absorption_file(p, out));
    console_line("absorption spectrum by the resolvent at " +
                 count_of(out.absorption_omegas.size(), "frequency", "frequencies"));
  }
  out.run.elements = equations.n_regular() + 1;
  // Time between two samples, which sample_time multiplies by the index: 10 steps of 0.1 put
  // sample 3 at t = 3.
  out.nlevel_interval = static_cast<double>(p.lengths.steps_per_fid_point) * p.parameters.ST;
  out.nlevel_record.reserve(static_cast<std::size_t>(p.lengths.fid_points) + 1);
  // The state at t = 0 goes in before any step, so fid_points = 100 gives 101 matrices, and the
  // record is never empty for the code that reads its last entry.
  out.nlevel_record.push_back(state.matrix(0));
  for (std::int32_t k = 0; k < p.lengths.fid_points; ++k) {
    propagator.advance(state, p.lengths.steps_per_fid_point, step_count);
    out.nlevel_record.push_back(state.matrix(0));
    // A diverged run gets no further: the finiteness rule reports it.
    if (!std::isfinite(state.matrix(0).largest_magnitude())) break;
  }
  // Also reached after the early stop. The files then hold the shorter record, whose last row is
  // the one that is not finite.
  write_file_atomically("populations.dat", nlevel_populations_file(p, out));
  if (p.solves.density) write_file_atomically("density.dat", nlevel_density_file(p, out));
  return out;
}

std::vector<std::string> level_names(std::int32_t levels, bool ground_level) {
  const std::int32_t first = ground_level ? 0 : 1;
  // Once a level number has two digits an underscore parts the pair. Ten levels counted from 0 end
  // at 9 and give "00" to "99"; counted from 1 they end at 10 and give "1_1" to "10_10".
  const bool wide = first + levels - 1 >= 10;
  std::vector<std::string> names;
  for (std::int32_t m = first; m < first + levels; ++m)
    names.push_back(std::to_string(m) + (wide ? "_" : "") + std::to_string(m));
  return names;
}

// These names must match the keys that nlevel_result_toml writes. The levels come from the first
// point, so the points of a study must agree in their number and in having a ground level. Without
// points there are no population names.
std::vector<std::string> nlevel_observable_names(const study_definition& s) {
  std::vector<std::string> c;
  if (!s.points.empty()) {
    const system_description& d = *s.points.front().system;
    for (const std::string& m : level_names(d.system.levels(), d.ground_level)) c.push_back("rho_" + m);
  }
  c.emplace_back("trace_drift");
  if (s.solves.resolvent) c.emplace_back("absorption_peak");
  for (const char* name : {"elements", "wall_seconds"}) c.emplace_back(name);
  return c;
}

std::vector<std::string> nlevel_warnings(const point& p, const point_results& r) {
  const std::vector<std::string> names = level_names(p.system->system.levels(), p.system->ground_level);
  const std::string unit = p.system->units == model::unit_system::wavenumber ? " fs" : "";
  const auto N = static_cast<std::int32_t>(names.size());
  // Both minima start at 0 and are replaced only by a value that is below the limit and lower than
  // the last. Of equal values the earliest sample is therefore the one reported. A level of -1
  // means no population was found.
  double lowest_population = 0.0, lowest_eigenvalue = 0.0;
  std::size_t population_at = 0, eigenvalue_at = 0;
  std::int32_t level = -1;
  bool negative_eigenvalue = false;
  for (std::size_t k = 0; k < r.nlevel_record.size(); ++k) {
    const model::square_matrix& rho = r.nlevel_record[k];
    Eigen::MatrixXcd a(N, N);
    for (std::int32_t i = 0; i < N; ++i) {
      const double x = rho(i, i).real();
      if (x < negative_population_limit && x < lowest_population) {
        lowest_population = x;
        population_at = k;
        level = i;
      }
      // The Hermitian part is taken because the solver reads just one triangle and assumes that
      // the other mirrors it. Small differences between the two halves are averaged instead of
      // ignored.
      for (std::int32_t j = 0; j < N; ++j) a(i, j) = (rho(i, j) + std::conj(rho(j, i))) * 0.5;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(a, Eigen::EigenvaluesOnly);
    // A matrix whose decomposition does not succeed is skipped for the eigenvalues alone; its
    // populations have been looked at above.
    if (solver.info() != Eigen::Success) continue;
    const double e = solver.eigenvalues().minCoeff();
    if (e < negative_population_limit && e < lowest_eigenvalue) {
      lowest_eigenvalue = e;
      eigenvalue_at = k;
      negative_eigenvalue = true;
    }
  }
  if (level < 0 && !negative_eigenvalue) return {};
  const auto at = [&](std::size_t k) { return "t = " + shortest(sample_time(r, k)) + unit; };
  // As the two-level points say it: a negative population is itself a
  // negative eigenvalue, named where it goes lower still.
  std::string t = "unphysical rho:";
  if (level >= 0)
    t += " population rho" + names[static_cast<std::size_t>(level)] + " = " + shortest(lowest_population) + " at " +
         at(population_at);
  // The lowest eigenvalue of a Hermitian matrix is never above its lowest diagonal entry, so it is
  // named only where it lies clearly lower. Were the limit -0.01, a population of -0.05 would
  // leave out an eigenvalue of -0.055 but not one of -0.07.
  if (negative_eigenvalue && (level < 0 || lowest_eigenvalue < lowest_population + negative_population_limit))
    t += std::string(level >= 0 ? "," : "") + " eigenvalue " + shortest(lowest_eigenvalue) + " at " + at(eigenvalue_at);
  return {t + "; a bath truncated at low temperature or a hierarchy too shallow: Pade terms (decomposition = "
              "\"pade\"), more terms or a larger nmax (docs/physics.md)"};
}

std::string nlevel_result_toml(const point& p, const point_results& r, double wall_seconds) {
  std::ostringstream o;
  o << "# point " << p.number << ": the record's final populations at full precision\n";
  const std::vector<std::string> names = level_names(p.system->system.levels(), p.system->ground_level);
  // Needs a record with at least one matrix, which compute_nlevel_point provides by storing t = 0
  // first.
  const model::square_matrix& last = r.nlevel_record.back();
  for (std::size_t m = 0; m < names.size(); ++m)
    o << "rho_" << names[m] << " = "
      << shortest(last(static_cast<std::int32_t>(m), static_cast<std::int32_t>(m)).real()) << "\n";
  // The largest deviation over the whole record, not the final one, so a drift that later shrinks
  // still shows.
  double drift = 0.0;
  for (const model::square_matrix& rho : r.nlevel_record) drift = std::max(drift, trace_error(rho));
  o << "trace_drift = " << shortest(drift) << "\n";
  o << "elements = " << r.run.elements << "\n";
  // The test for an empty spectrum is needed because absorption_peak returns 0 even then, and that
  // index would be out of range.
  if (!r.absorption.empty()) o << "absorption_peak = " << shortest(r.absorption_omegas[absorption_peak(r)]) << "\n";
  // A time of 0 or less leaves the key out.
  if (wall_seconds > 0) o << "wall_seconds = " << shortest(wall_seconds) << "\n";
  // As every point writes them: only where there are any.
  const std::vector<std::string> flags = nlevel_warnings(p, r);
  if (!flags.empty()) {
    // The library formats the list because the warnings contain quotation marks themselves, which
    // must be quoted or escaped for the result to stay valid TOML.
    toml::array list;
    for (const std::string& w : flags) list.push_back(w);
    o << toml::table{{"warnings", std::move(list)}} << "\n";
  }
  return o.str();
}

std::string nlevel_populations_file(const point& p, const point_results& r) {
  const std::vector<std::string> names = level_names(p.system->system.levels(), p.system->ground_level);
  std::string t = "# t (" + std::string(model::time_unit(p.system->units)) + ")";
  for (const std::string& m : names) t += "  rho" + m;
  t += "\n";
  for (std::size_t k = 0; k < r.nlevel_record.size(); ++k) {
    t += shortest(sample_time(r, k));
    for (std::size_t m = 0; m < names.size(); ++m) {
      // Appended piece by piece (GCC 12 warns falsely of " " + a temporary).
      t += ' ';
      t += shortest(r.nlevel_record[k](static_cast<std::int32_t>(m), static_cast<std::int32_t>(m)).real());
    }
    t += "\n";
  }
  return t;
}

// After the time come 2 N * N columns, real and imaginary part of each entry, row by row: 98 for
// seven levels. The loops of the header and of the rows must keep the same order.
std::string nlevel_density_file(const point& p, const point_results& r) {
  const std::int32_t N = p.system->system.levels();
  const std::int32_t first = p.system->ground_level ? 0 : 1;
  // The same rule as in level_names. Without the underscore "111" could mean levels 1 and 11 or 11
  // and 1.
  const bool wide = first + N - 1 >= 10;
  std::string t = "# t (" + std::string(model::time_unit(p.system->units)) + ")";
  for (std::int32_t i = 0; i < N; ++i)
    for (std::int32_t j = 0; j < N; ++j) {
      const std::string ij = std::to_string(i + first) + (wide ? "_" : "") + std::to_string(j + first);
      t += "  Re_rho" + ij + "  Im_rho" + ij;
    }
  t += "\n";
  for (std::size_t k = 0; k < r.nlevel_record.size(); ++k) {
    t += shortest(sample_time(r, k));
    for (std::int32_t i = 0; i < N; ++i)
      for (std::int32_t j = 0; j < N; ++j) {
        t += ' ';
        t += shortest(r.nlevel_record[k](i, j).real());
        t += ' ';
        t += shortest(r.nlevel_record[k](i, j).imag());
      }
    t += "\n";
  }
  return t;
}

// absorption and absorption_omegas are read in parallel, so both must be complete and of equal
// length. The header is a single line put together from three pieces.
std::string nlevel_absorption_file(const point& p, const point_results& r) {
  const bool wavenumber = p.system->units == model::unit_system::wavenumber;
  std::string t = wavenumber ? "# omega (cm-1; solved at 2 pi c omega in rad/fs, written as given in spectrum_omega)"
                             : "# omega (omega0)";
  t += "  I(omega) = Re integral from 0 to infinity of exp(i omega t) Tr[mu G(t) (mu rho_eq)] dt (";
  t += std::string(model::time_unit(p.system->units)) + " x mu^2)\n";
  for (std::size_t i = 0; i < r.absorption.size(); ++i) {
    t += shortest(r.absorption_omegas[i]);
    t += ' ';
    t += shortest(r.absorption[i]);
    t += "\n";
  }
  return t;
}

// Returns an index, not a frequency. Of equal maxima the first wins, so 1, 3, 3 gives 1. An empty
// spectrum also gives 0, which the caller has to rule out.
std::size_t absorption_peak(const point_results& r) {
  std::size_t peak = 0;
  for (std::size_t i = 1; i < r.absorption.size(); ++i)
    if (r.absorption[i] > r.absorption[peak]) peak = i;
  return peak;
}

// Follows the same order of cases as compute_nlevel_point, steady state before relaxation before a
// given state, and must change along with it. The kind of start is taken from the first point.
std::string nlevel_run_description(const study_definition& s) {
  const driver::run_lengths& l = s.lengths;
  std::string t;
  if (s.solves.steady_state)
    t = "the equilibrium hierarchy by the steady-state solve, then ";
  else if (!s.points.empty() && s.points.front().system->initial == initial_kind::equilibrium)
    t = "a relaxation from the maximally mixed state of " +
        count_of(static_cast<std::size_t>(l.relaxation_samples), "sample") + " of " +
        count_of(static_cast<std::size_t>(l.steps_per_relaxation_sample), "step") + ", then ";
  else
    t = "from the initial state, ";
  t += "a record of the populations at t = 0 and " + count_of(static_cast<std::size_t>(l.fid_points), "sample") +
       " of " + count_of(static_cast<std::size_t>(l.steps_per_fid_point), "step") +
       " (the fast N-level engine)";
  if (s.solves.resolvent)
    t += "; before the record, the absorption spectrum of the equilibrium hierarchy by the resolvent at " +
         count_of(static_cast<std::size_t>(s.solves.spectrum_omega.count), "frequency", "frequencies");
  return t;
}

}  // namespace study
