/*
 * Turns the parsed [system] table and its [[bath]] tables into one system_description in the
 * code's units, and refuses bad values with the line they stand on. The work runs in a fixed
 * order, because each stage reads what earlier ones stored: units, then the Hamiltonian, which
 * sets N, then the temperature, the initial state, the dipoles, which may add a ground level, and
 * last the baths. Matrices are read and checked on the sites as the file gives them; conversion
 * and the extra row and column 0 come afterwards. Refusals go through the reader's fail, which
 * throws, so code after such a check relies on the condition it tested.
 */
#include "study/system_table.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Dense>

#include "study/bath_table.hpp"
#include "study/study_toml.hpp"

namespace study {

namespace {

using model::square_matrix;

std::string size_text(std::int32_t n) { return std::to_string(n) + " x " + std::to_string(n); }

// A matrix as the file writes it, with the line of every entry.
struct read_matrix {
  // In the file's own units and on the sites; nothing is converted or padded yet.
  square_matrix matrix;
  // Entry (i, j), both from 0, has its line at i * N + j: in a 3 x 3 matrix, (1, 2) is element 5.
  // There must be N * N elements, so code that fills a read_matrix by hand has to fill this too.
  std::vector<int> lines;  // row by row
  int line = 0;            // the key's
  int line_of(std::int32_t i, std::int32_t j) const {
    return lines[static_cast<std::size_t>(i) * static_cast<std::size_t>(matrix.size()) + static_cast<std::size_t>(j)];
  }
};

// Rows of numbers or { re, im }, as many rows as entries in each; `levels`
// (if positive) the size it must have, `of` what fixes it ("the Hamiltonian
// has 3 rows").
read_matrix matrix_of(const study_reader& r, const toml::node& n, const std::string& key, std::int32_t levels,
                      const std::string& of) {
  const toml::array* rows = n.as_array();
  // An empty list is refused here too, so there is a first row to take the width from.
  if (!rows || rows->empty())
    r.fail(n, key, "expected a matrix: a list of rows, each a list of numbers or { re = .., im = .. }");
  read_matrix m;
  m.line = line_of(n);
  std::vector<std::vector<model::complex>> entries;
  std::size_t width = 0;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const toml::node& row_node = (*rows)[i];
    const std::string row_key = key + "[" + std::to_string(i + 1) + "]";
    const toml::array* row = row_node.as_array();
    if (!row) r.fail(row_node, row_key, "expected a row: a list of numbers or { re = .., im = .. }");
    // Row 1 fixes the width and later rows are held against it, which is why the message names row
    // 1.
    if (i == 0) width = row->size();
    if (row->size() != width)
      r.fail(row_node, row_key,
             "row " + std::to_string(i + 1) + " has " + std::to_string(row->size()) + " entries but row 1 has " +
                 std::to_string(width) + ": the rows must be of equal length");
    std::vector<model::complex> values;
    for (std::size_t j = 0; j < row->size(); ++j) {
      const std::string entry = row_key + "[" + std::to_string(j + 1) + "]";
      values.push_back(complex_entry(r.path(), entry, (*row)[j]));
      // Pushed in step with the values, so that line_of finds the line of the same entry; the
      // equal row lengths make the flat index valid.
      m.lines.push_back(line_of((*row)[j]));
    }
    entries.push_back(std::move(values));
  }
  // All rows are known to be equally long by now, so one comparison settles squareness. Two rows
  // of three entries stop here, and so does [[]], one row of no entries.
  if (width != rows->size())
    r.fail(n, key,
           "has " + std::to_string(rows->size()) + " rows of " + std::to_string(width) +
               " entries: a matrix of N levels has N rows of N entries");
  m.matrix = square_matrix::from_rows(entries);
  // The Hamiltonian is read with levels = 0 and may have any size; it is the matrix that sets N
  // for the others.
  if (levels > 0 && m.matrix.size() != levels)
    r.fail(n, key, "is " + size_text(m.matrix.size()) + " but " + of);
  return m;
}

// Refuses a matrix that is not Hermitian, at the line of the entry named.
void check_hermitian(const study_reader& r, const read_matrix& m, const std::string& key, const std::string& what) {
  // The model's check knows the matrix and the key but not the file, so its error is caught and
  // given the line of the entry it names.
  try {
    model::check_hermitian(m.matrix, key, what);
  } catch (const model::system_error& e) {
    // The key ends in [i][j], 1-based.
    const std::string& k = e.key();
    // Searching from the end finds the two index brackets whatever stands before them. For
    // system.hamiltonian[2][1], `open` is at [2] and `close` at [1]; stoi stops at each ], giving
    // 2 and 1, so the line looked up is that of entry (1, 0).
    const std::size_t close = k.rfind('[');
    const std::size_t open = k.rfind('[', close - 1);
    const int i = std::stoi(k.substr(open + 1)) - 1;
    const int j = std::stoi(k.substr(close + 1)) - 1;
    r.fail(m.line_of(i, j), k, e.what());
  }
}

// The matrix with a zero row and column 0 added in front.
square_matrix with_ground(const square_matrix& a) {
  // Entry (0, 1) of a 2 x 2 matrix lands at (1, 2) of a 3 x 3 one. Nothing here writes row or
  // column 0, so their zeros are those the new matrix starts with.
  square_matrix b(a.size() + 1);
  for (std::int32_t i = 0; i < a.size(); ++i)
    for (std::int32_t j = 0; j < a.size(); ++j) b(i + 1, j + 1) = a(i, j);
  return b;
}

// Both parts of a complex entry are energies, so each goes through the same conversion.
square_matrix in_units(model::unit_system u, const square_matrix& a) {
  square_matrix b(a.size());
  for (std::int32_t i = 0; i < a.size(); ++i)
    for (std::int32_t j = 0; j < a.size(); ++j)
      b(i, j) = {model::energy_to_internal(u, a(i, j).real()), model::energy_to_internal(u, a(i, j).imag())};
  return b;
}

// A density matrix: Hermitian, trace 1, no eigenvalue below -1e-12.
void check_density_matrix(const study_reader& r, const read_matrix& m, const std::string& key) {
  // This has to come first: Eigen's self-adjoint solver reads one triangle only, so for a matrix
  // that is not Hermitian it would give the eigenvalues of another matrix.
  check_hermitian(r, m, key, "the initial state");
  const std::int32_t n = m.matrix.size();
  Eigen::MatrixXcd a(n, n);
  model::complex trace = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    trace += m.matrix(i, i);
    for (std::int32_t j = 0; j < n; ++j) a(i, j) = m.matrix(i, j);
  }
  // A Hermitian matrix has a real diagonal, so only the real part is compared. Populations 0.5 and
  // 0.4 give 0.9 and are refused.
  if (std::abs(trace.real() - 1.0) > initial_trace_tolerance)
    r.fail(m.line, key,
           "has the trace " + model::complex_text(trace.real()) + ", not 1: the initial state is not a density matrix");
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(a, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) r.fail(m.line, key, "its eigenvalues could not be computed");
  const double lowest = solver.eigenvalues().minCoeff();
  // A pure state has eigenvalues that are exactly 0 on paper, and rounding may put them slightly
  // below; the tolerance lets -1e-16 pass. Populations 1.2 and -0.2 have trace 1 but the lowest
  // eigenvalue -0.2, and fail here.
  if (lowest < -initial_eigenvalue_tolerance)
    r.fail(m.line, key,
           "has the eigenvalue " + model::complex_text(lowest) + " < 0 (below -1e-12): the initial state is not a density matrix");
}

// A list of `count` finite real numbers.
std::vector<double> real_list(const study_reader& r, const toml::node& n, const std::string& key, std::int32_t count,
                              const std::string& what) {
  const toml::array* a = n.as_array();
  if (!a) r.fail(n, key, "expected a list of " + std::to_string(count) + " numbers, " + what);
  // The comparison is made on the unsigned size, before any entry is read, so a list of the wrong
  // length is reported as such and not by one of its entries.
  if (a->size() != static_cast<std::size_t>(count))
    r.fail(n, key, "has " + std::to_string(a->size()) + " entries but the system has " + std::to_string(count) +
                       " sites: " + what);
  std::vector<double> v;
  for (std::size_t k = 0; k < a->size(); ++k)
    v.push_back(r.finite_number((*a)[k], key + "[" + std::to_string(k + 1) + "]"));
  return v;
}

// Sets s.initial and, except for "equilibrium", s.initial_state. It needs s.sites. The state is
// left on the N sites even when a ground level follows, because the dipoles are read later;
// read_system_table pads it then. A density matrix has no dimension, so no units are applied.
void read_initial(const study_reader& r, const toml::node& n, system_description& s) {
  const std::string key = "system.initial";
  const std::int32_t N = s.sites;
  if (n.is_string()) {
    const std::string v = n.as_string()->get();
    if (v != "equilibrium")
      r.fail(n, key, "expected \"equilibrium\", { site = m }, { populations = [...] } or { state = [[...]] }, not \"" +
                         v + "\"");
    s.initial = initial_kind::equilibrium;
    return;
  }
  const toml::table& t = r.table(n, key, "\"equilibrium\", { site = m }, { populations = [...] } or { state = [[...]] }");
  r.only_keys(t, key, {"site", "populations", "state"}, "an initial state is one of site, populations, state");
  // Other names are already refused, so a size of 1 means exactly one of the three. Both { } and a
  // table with two of them stop here, and the last branch below can count on "state" being there.
  if (t.size() != 1) r.fail(n, key, "give one of site, populations, state");
  if (const toml::node* site = t.get("site")) {
    const std::string k = key + ".site";
    if (!site->is_integer()) r.fail(*site, k, "expected a site number (1 .. " + std::to_string(N) + ")");
    const std::int64_t m = site->as_integer()->get();
    // The range is tested on the 64-bit value, before the cast to 32 bits could change a huge
    // number into a valid site.
    if (m < 1 || m > N)
      r.fail(*site, k, "site " + std::to_string(m) + " is not one of the " + std::to_string(N) + " sites (1 .. " +
                           std::to_string(N) + ")");
    s.initial = initial_kind::site;
    // A projector on one site has trace 1 and eigenvalues 0 and 1, so this form returns without
    // the density matrix check.
    s.initial_state = model::site_projector(N, static_cast<std::int32_t>(m));
    return;
  }
  read_matrix m;
  std::string k;
  if (const toml::node* p = t.get("populations")) {
    k = key + ".populations";
    const std::vector<double> v = real_list(r, *p, k, N, "one population per site");
    m.matrix = square_matrix(N);
    m.line = line_of(*p);
    for (std::int32_t i = 0; i < N; ++i) m.matrix(i, i) = v[static_cast<std::size_t>(i)];
    // The entries of the built matrix have no lines of their own. Giving all N * N the line of the
    // list lets the shared check below call line_of for whichever entry it names.
    m.lines.assign(static_cast<std::size_t>(N) * static_cast<std::size_t>(N), m.line);
    s.initial = initial_kind::populations;
  } else {
    const toml::node& st = *t.get("state");
    k = key + ".state";
    m = matrix_of(r, st, k, N, "the Hamiltonian is " + size_text(N));
    s.initial = initial_kind::state;
  }
  // Both remaining forms meet here: populations can still have a wrong sum or a negative entry,
  // and a full matrix can also fail to be Hermitian.
  check_density_matrix(r, m, k);
  s.initial_state = m.matrix;
}

// A bath key's value in the code's units; `underdamped`: lambda is of
// dimension energy^(3/2).
model::bath_value converted(model::unit_system u, bool underdamped, const std::string& name, model::bath_value v) {
  // Scales a value held as a double or an integer and gives a double back, so lambda = 35 needs no
  // decimal point. A value of another kind is returned as it is and left to the description's own
  // check.
  auto number = [&](auto&& scale) {
    if (const auto* d = std::get_if<double>(&v)) return model::bath_value(scale(*d));
    if (const auto* i = std::get_if<std::int64_t>(&v)) return model::bath_value(scale(static_cast<double>(*i)));
    return v;
  };
  auto energy = [&](double x) { return model::energy_to_internal(u, x); };
  auto energy_squared = [&](double x) { return model::energy_squared_to_internal(u, x); };
  auto three_halves = [&](double x) { return model::energy_three_halves_to_internal(u, x); };
  // Has to stand before the next line, which would take an underdamped lambda for a plain energy.
  if (name == "lambda" && underdamped) return number(three_halves);
  if (name == "lambda" || name == "gamma" || name == "omega") return number(energy);
  if (auto* list = std::get_if<std::vector<model::complex>>(&v)) {
    // Rates are energies and coefficients energies squared, converted part by part. Lists under
    // other names, and keys such as type or terms, pass through unchanged.
    const bool rates = name == "vk_real" || name == "vk_imag";
    const bool coefficients = name == "ck_real" || name == "ck_imag";
    for (model::complex& c : *list) {
      if (rates) c = {energy(c.real()), energy(c.imag())};
      if (coefficients) c = {energy_squared(c.real()), energy_squared(c.imag())};
    }
  }
  return v;
}

// The coupling of bath `b` on the sites (before a ground level is added).
void read_coupling(const study_reader& r, const toml::node& n, const std::string& key, std::size_t b,
                   const system_description& s, system_bath_table& t) {
  // The couplings are pushed on the N sites; read_bath adds the ground level to them afterwards,
  // so nothing here may pad them.
  const std::int32_t N = s.sites;
  const std::int32_t levels = N + (s.ground_level ? 1 : 0);
  if (n.is_string()) {
    const std::string v = n.as_string()->get();
    if (v != "each site")
      r.fail(n, key, "expected \"each site\", { site = m }, a Hermitian matrix [[...]] or, for two levels, { x, y, z }; not \"" +
                         v + "\"");
    t.each_site = true;
    // N couplings from one table, in site order. read_bath turns each into a bath of its own with
    // the same terms.
    for (std::int32_t m = 1; m <= N; ++m) t.couplings.push_back(model::site_projector(N, m));
    return;
  }
  if (const toml::table* q = n.as_table()) {
    // The presence of "site" alone tells the two table forms apart; without it the table is taken
    // as { x, y, z }.
    if (const toml::node* site = q->get("site")) {
      r.only_keys(*q, key, {"site"}, "a site's coupling is { site = m }");
      if (!site->is_integer()) r.fail(*site, key + ".site", "expected a site number (1 .. " + std::to_string(N) + ")");
      const std::int64_t m = site->as_integer()->get();
      if (m < 1 || m > N)
        r.fail(*site, key + ".site",
               "site " + std::to_string(m) + " is not one of the " + std::to_string(N) + " sites (1 .. " +
                   std::to_string(N) + ")");
      t.couplings.push_back(model::site_projector(N, static_cast<std::int32_t>(m)));
      return;
    }
    if (levels != 2)
      r.fail(n, key,
             "{ x, y, z } is the two-level form (Q = x sigma_x + y sigma_y + z sigma_z) but this system has " +
                 std::to_string(levels) + " levels: give { site = m }, \"each site\" or a Hermitian matrix");
    const model::bath_value v = bath_value_of(r.path(), key, "coupling", n);
    try {
      // This is the one form that also puts the coupling into the description, and read_bath uses
      // that to choose between the full check and the check of the terms alone.
      t.description.set("coupling", v);
    } catch (const model::bath_key_error& e) {
      r.fail(n, key, e.what());
    }
    t.couplings.push_back(model::pauli_matrix(std::get<model::pauli_coupling>(v)));
    return;
  }
  if (!n.is_array())
    r.fail(n, key, "expected { site = m }, \"each site\", a Hermitian matrix [[...]] or, for two levels, { x, y, z }");
  // The size asked for is N even when a ground level is added, since the file gives couplings on
  // the sites.
  const read_matrix m = matrix_of(r, n, key, N, "the Hamiltonian is " + size_text(N));
  check_hermitian(r, m, key, "bath " + std::to_string(b + 1) + "'s coupling");
  if (m.matrix.largest_magnitude() == 0.0) r.fail(n, key, "must not be zero");
  t.couplings.push_back(m.matrix);
}

// Reads table `b`, counted from 0, whose keys are named from 1: the first is "bath1.lambda". It
// needs units, sites, ground_level and beta_hbar to be final in `s`. It appends one entry to
// s.baths but one bath per coupling to s.system.baths, so the two lists differ in length once
// "each site" is used.
void read_bath(const study_reader& r, const toml::table& table, std::size_t b, system_description& s) {
  const std::string prefix = "bath" + std::to_string(b + 1) + ".";
  system_bath_table t;
  bool has_coupling = false;
  std::optional<double> tau_c;
  int tau_line = 0;
  // The type decides the dimension of lambda, whatever the order of the keys.
  const toml::node* type = table.get("type");
  const bool underdamped = type && type->is_string() && type->as_string()->get() == "underdamped";
  const auto& known = model::bath_description::keys();
  for (const auto& [name, node] : in_file_order(table)) {
    const toml::node& v = *node;
    const std::string key = prefix + name;
    // Noted before the value is looked at, so that errors found only after the loop can still be
    // placed at their key.
    s.lines[key] = line_of(v);
    if (name == "coupling") {
      read_coupling(r, v, key, b, s, t);
      has_coupling = true;
    } else if (name == "tau_c") {
      // Held back until the loop is over: gamma may come later in the table, and only then is it
      // known whether both were given.
      tau_c = r.finite_number(v, key);
      tau_line = line_of(v);
    } else if (std::find(known.begin(), known.end(), name) == known.end()) {
      r.fail(v, key,
             "unknown bath key (known: type, coupling, lambda, gamma, tau_c, omega, terms, decomposition, "
             "correction, ck_real, vk_real, ck_imag, vk_imag)");
    } else {
      try {
        t.description.set(name, converted(s.units, underdamped, name, bath_value_of(r.path(), key, name, v)));
      } catch (const model::bath_key_error& e) {
        r.fail(v, key, e.what());
      }
    }
  }
  if (!has_coupling) r.fail(line_of(table), prefix + "coupling", "is missing");
  if (tau_c) {
    if (t.description.has("gamma"))
      r.fail(tau_line, prefix + "tau_c",
             "the rate is given both as gamma (line " + std::to_string(s.lines[prefix + "gamma"]) +
                 ") and as tau_c: give one of them");
    try {
      // The result is already a rate in the code's units, so it is set directly; sending it
      // through converted() would scale it twice.
      t.description.set("gamma", model::correlation_time_to_rate(s.units, *tau_c));
    } catch (const std::invalid_argument& e) {
      r.fail(tau_line, prefix + "tau_c", e.what());
    }
  }
  // A key of the description's error, with the line it was given at.
  auto fail_key = [&](const model::bath_key_error& e) {
    std::string k = e.key();
    // A gamma made from tau_c has no line in the file, so the complaint is put under the key that
    // was written.
    if (k == "gamma" && tau_c) k = "tau_c";
    const auto it = s.lines.find(prefix + k);
    // A key that is missing from the file has no entry in the map; the error then points at the
    // table.
    r.fail(it != s.lines.end() ? it->second : line_of(table), prefix + k, e.what());
  };
  try {
    // The site and matrix forms keep their coupling in t.couplings only, so for them the
    // description has none and just its terms can be checked.
    if (t.description.has("coupling"))
      t.description.check();
    else
      t.description.check_terms();
  } catch (const model::bath_key_error& e) {
    fail_key(e);
  }
  if (tau_c && t.description.type() != model::bath_type::drude)
    r.fail(tau_line, prefix + "tau_c", "belongs to drude baths (an underdamped bath takes gamma)");
  // Asked for here and not with the [system] keys, so a system without baths can do without a
  // temperature unless it starts from equilibrium.
  if (!s.temperature) r.fail(line_of(table), "system.temperature", "is missing: the baths need a temperature");
  model::bath_terms terms;
  try {
    // Worked out once per table; the terms do not depend on the coupling, and all couplings of the
    // table share them.
    terms = model::bath_exponents(t.description, s.beta_hbar);
  } catch (const model::bath_key_error& e) {
    fail_key(e);
  }
  // Taken by reference, so the padded matrix is also the one kept in t.couplings, and s.baths and
  // s.system stay on the same levels. "each site" on 3 sites adds three baths here.
  for (square_matrix& Q : t.couplings) {
    if (s.ground_level) Q = with_ground(Q);
    s.system.baths.push_back(model::on_coupling(Q, terms));
  }
  s.baths.push_back(std::move(t));
}

}  // namespace

// Returns a complete description or throws; a partly filled one never leaves it. The steps below
// must keep their order, as read_initial and read_bath take N, the units and the ground level from
// `s`.
system_description read_system_table(const std::string& path, const toml::table& root) {
  const study_reader r(path);
  const toml::node* node = root.get("system");
  if (!node) r.fail(0, "system", "is missing");
  const toml::table& t = r.table(*node, "system", "a [system] table");
  r.only_keys(t, "system", {"units", "hamiltonian", "temperature", "initial", "dipole", "dipole_operator"},
              "[system] has units, hamiltonian, temperature, initial, dipole, dipole_operator");
  system_description s;
  for (const auto& [name, v] : in_file_order(t)) s.lines["system." + name] = line_of(*v);
  // Read before any value with a dimension. The choice admits only these two names, which the
  // dereference relies on; without the key the default omega0 stays.
  if (const toml::node* u = t.get("units"))
    s.units = *model::unit_system_named(r.choice(*u, "system.units", {"omega0", "cm-1"}));

  const toml::node* h = t.get("hamiltonian");
  if (!h) r.fail(line_of(t), "system.hamiltonian", "is missing");
  const read_matrix hamiltonian = matrix_of(r, *h, "system.hamiltonian", 0, "");
  check_hermitian(r, hamiltonian, "system.hamiltonian", "the Hamiltonian");
  s.sites = hamiltonian.matrix.size();
  const std::int32_t N = s.sites;

  if (const toml::node* T = t.get("temperature")) {
    s.temperature = r.finite_number(*T, "system.temperature");
    try {
      // Depends on the units just read. Without a temperature, beta_hbar stays 0, and the code
      // that needs it tests s.temperature first.
      s.beta_hbar = model::temperature_to_beta_hbar(s.units, *s.temperature);
    } catch (const std::invalid_argument& e) {
      r.fail(*T, "system.temperature", e.what());
    }
  }
  if (const toml::node* i = t.get("initial")) read_initial(r, *i, s);
  // Equilibrium is also the default, so leaving out `initial` asks for a temperature as well.
  if (s.initial == initial_kind::equilibrium && !s.temperature)
    r.fail(line_of(t), "system.temperature", "is missing: the equilibrium state needs a temperature");

  const toml::node* dipole = t.get("dipole");
  const toml::node* dipole_operator = t.get("dipole_operator");
  if (dipole && dipole_operator)
    r.fail(*dipole_operator, "system.dipole_operator",
           "give the sites' dipoles (dipole, line " + std::to_string(line_of(*dipole)) +
               ") or the full operator, not both");
  if (dipole) {
    const std::vector<double> d = real_list(r, *dipole, "system.dipole", N, "one transition dipole per site");
    // Level 0 is the ground level and site m is level m, hence d[m - 1]. Dipoles 1.0 and -0.3 give
    // a 3 x 3 matrix with mu(0, 1) = mu(1, 0) = 1.0 and mu(0, 2) = mu(2, 0) = -0.3. Writing both
    // halves keeps it symmetric.
    square_matrix mu(N + 1);
    bool zero = true;
    for (std::int32_t m = 1; m <= N; ++m) {
      mu(0, m) = d[static_cast<std::size_t>(m - 1)];
      mu(m, 0) = d[static_cast<std::size_t>(m - 1)];
      zero = zero && d[static_cast<std::size_t>(m - 1)] == 0.0;
    }
    if (zero) r.fail(*dipole, "system.dipole", "every transition dipole is zero");
    s.dipole = mu;
    // Must be set before the baths are read, since read_bath looks at it to pad the couplings.
    s.ground_level = true;
  }
  if (dipole_operator) {
    // Already on the Hamiltonian's own levels, so this form leaves ground_level false and nothing
    // is padded.
    const read_matrix mu = matrix_of(r, *dipole_operator, "system.dipole_operator", N,
                                     "the Hamiltonian is " + size_text(N));
    check_hermitian(r, mu, "system.dipole_operator", "the dipole operator");
    if (mu.matrix.largest_magnitude() == 0.0) r.fail(*dipole_operator, "system.dipole_operator", "is zero");
    s.dipole = mu.matrix;
  }

  // Converted only after the checks, so that those saw the numbers as written. The ground level's
  // energy is 0 in either unit, so it can be added afterwards.
  s.system.hamiltonian = in_units(s.units, hamiltonian.matrix);
  if (s.ground_level) {
    s.system.hamiltonian = with_ground(s.system.hamiltonian);
    // For equilibrium the state is an empty matrix that has to stay empty; padding would make it 1
    // x 1.
    if (s.initial != initial_kind::equilibrium) s.initial_state = with_ground(s.initial_state);
  }

  if (const toml::node* baths = root.get("bath")) {
    const toml::array* a = baths->as_array();
    // A single [bath] table is not an array and is refused. That all elements are tables is what
    // makes the as_table() below valid.
    if (!a || !a->is_array_of_tables()) r.fail(*baths, "bath", "expected [[bath]] tables");
    for (std::size_t b = 0; b < a->size(); ++b) read_bath(r, *(*a)[b].as_table(), b, s);
  }
  try {
    // Runs on the final matrices, padded and converted, with all baths in place. Its errors carry
    // a key but no line, so they are put at the [system] table.
    model::check_system(s.system);
  } catch (const model::system_error& e) {
    r.fail(line_of(t), e.key(), e.what());
  }
  return s;
}

}  // namespace study
