/*
 * Carries bath descriptions from the study file to the points of a scan and back to text. Tables
 * are parsed key by key, and the line of each key is kept so that a later error can still point
 * into the file. A scan axis named "bath<b>.<key>" is checked against those tables first; only
 * then may its values be written into a point's baths, because that step indexes the bath without
 * a range check. Each point's baths are then checked whole, together with the size of their
 * hierarchy. The last functions estimate a point's elements, memory and step size from the
 * exponential terms of its baths.
 */
#include "study/bath_table.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "hierarchy/general_hierarchy.hpp"
#include "study/expansion.hpp"

namespace study {

namespace {

// Both the axis names accepted and the missing keys tolerated by read_bath_tables follow this
// list. A key added here reaches the description as a double unless value_of for scan values
// treats it otherwise, as it does "terms".
const std::vector<std::string> scannable = {"lambda", "gamma", "omega", "terms"};

// Builds "path:12: key 'bath2.gamma': what"; a line of 0 or less and an empty key are left out of
// the message.
[[noreturn]] void fail(const std::string& path, int line, const std::string& key, const std::string& what) {
  std::string m = path;
  if (line > 0) m += ":" + std::to_string(line);
  m += ": ";
  if (!key.empty()) m += "key '" + key + "': ";
  throw study_error(m + what);
}

std::string bath_key(std::size_t b, const std::string& key) { return "bath" + std::to_string(b + 1) + "." + key; }

// "bath<b>.<key>" -> (b - 1, key); b = 0 when the name is not of that form.
std::pair<std::size_t, std::string> split(const std::string& name) {
  // "bath2.gamma" gives (2, "gamma"). "bath0.gamma" gives b = 0 like a malformed name, so callers
  // need only test b >= 1.
  if (name.rfind("bath", 0) != 0) return {0, ""};
  const std::size_t dot = name.find('.');
  // A dot at position 4 means that no digits follow "bath".
  if (dot == std::string::npos || dot == 4) return {0, ""};
  std::size_t b = 0;
  for (std::size_t i = 4; i < dot; ++i) {
    // The bound on b is tested before the next digit is added, so b stays at or below 1000009 and
    // cannot overflow, however many digits the name has.
    if (name[i] < '0' || name[i] > '9' || b > 100000) return {0, ""};
    b = 10 * b + static_cast<std::size_t>(name[i] - '0');
  }
  return {b, name.substr(dot + 1)};
}

// A part that is left out counts as zero: { im = 2 } reads as 0 + 2i, and a bare number has no
// imaginary part.
model::complex complex_of(const std::string& path, const std::string& key, const toml::node& n) {
  if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
  if (n.is_floating_point()) return n.as_floating_point()->get();
  if (const toml::table* t = n.as_table()) {
    double part[2] = {0.0, 0.0};
    for (const auto& [k, v] : *t) {
      const std::string ks(k.str());
      if (ks != "re" && ks != "im") fail(path, line_of(v), key, "a complex entry has re and im, not " + ks);
      double x = 0.0;
      if (v.is_integer()) x = static_cast<double>(v.as_integer()->get());
      else if (v.is_floating_point()) x = v.as_floating_point()->get();
      else fail(path, line_of(v), key, "expected a number for " + ks);
      // The comparison is the index: false (0) for re, true (1) for im.
      part[ks == "im"] = x;
    }
    return {part[0], part[1]};
  }
  fail(path, line_of(n), key, "expected a number or { re = .., im = .. }");
}

// The study file's value as a description's value.
model::bath_value value_of(const std::string& path, const std::string& key, const std::string& name,
                           const toml::node& n) {
  // Decided by the key's name before the node's type is looked at. Components left out keep the
  // defaults of pauli_coupling.
  if (name == "coupling") {
    const toml::table* t = n.as_table();
    if (!t) fail(path, line_of(n), key, "expected a table { x = .., y = .., z = .. }");
    model::pauli_coupling q;
    for (const auto& [k, v] : *t) {
      const std::string ks(k.str());
      double* c = ks == "x" ? &q.x : ks == "y" ? &q.y : ks == "z" ? &q.z : nullptr;
      if (!c) fail(path, line_of(v), key + "." + ks, "unknown component (the coupling has x, y, z)");
      if (v.is_integer()) *c = static_cast<double>(v.as_integer()->get());
      else if (v.is_floating_point()) *c = v.as_floating_point()->get();
      else fail(path, line_of(v), key + "." + ks, "expected a real number");
    }
    return q;
  }
  if (const toml::array* a = n.as_array()) {
    std::vector<model::complex> list;
    for (const toml::node& v : *a) list.push_back(complex_of(path, key, v));
    return list;
  }
  // Integers and floating-point numbers are passed on as different types, so the description sees
  // which one the user wrote; inside a list both have already become complex.
  if (n.is_boolean()) return n.as_boolean()->get();
  if (n.is_integer()) return n.as_integer()->get();
  if (n.is_floating_point()) return n.as_floating_point()->get();
  if (n.is_string()) return n.as_string()->get();
  fail(path, line_of(n), key, "expected a number, a word, true or false, a list or a table");
}

model::bath_value value_of(const std::string& name, const scan_value& v) {
  if (name == "terms") return v.i;
  return v.d;
}

// The key a description's error names, with its line.
[[noreturn]] void fail_key(const std::string& path, const bath_tables& t, std::size_t b,
                           const model::bath_key_error& e, int fallback_line) {
  // The line is looked up in order of precision: the key's own line, then the caller's fallback,
  // then the line of the table. A key that is absent from the table, or beta_hbar, which is no
  // bath key, takes one of the last two.
  const auto& lines = t.lines[b];
  const auto it = lines.find(e.key());
  const int line = it != lines.end() ? it->second : fallback_line > 0 ? fallback_line : t.table_lines[b];
  fail(path, line, e.key() == "beta_hbar" ? "parameters.beta_hbar" : bath_key(b, e.key()), e.what());
}

std::string number_text(double x) {
  scan_value v;
  v.d = x;
  return text_of(v);
}

std::string type_word(const model::bath_description& d) {
  return d.type() == model::bath_type::drude         ? "drude"
         : d.type() == model::bath_type::underdamped ? "underdamped"
                                                     : "exponents";
}

// Writes the two forms that complex_of reads: a bare number when the imaginary part is zero,
// otherwise an inline table with re and im.
std::string complex_toml(const model::complex& c) {
  if (c.imag() == 0.0) return number_text(c.real());
  return "{ re = " + number_text(c.real()) + ", im = " + number_text(c.imag()) + " }";
}

}  // namespace

model::complex complex_entry(const std::string& path, const std::string& key, const toml::node& n) {
  return complex_of(path, key, n);
}

model::bath_value bath_value_of(const std::string& path, const std::string& key, const std::string& name,
                                const toml::node& n) {
  return value_of(path, key, name, n);
}

// Fills three vectors in step, so that index b means the same table in baths, lines and
// table_lines. Every table is read here before any scan axis is applied.
bath_tables read_bath_tables(const std::string& path, const toml::node& node) {
  const toml::array* a = node.as_array();
  if (!a || !a->is_array_of_tables())
    fail(path, line_of(node), "bath", "expected [[bath]] tables");
  bath_tables t;
  for (std::size_t b = 0; b < a->size(); ++b) {
    const toml::table& table = *(*a)[b].as_table();
    model::bath_description d;
    std::map<std::string, int> lines;
    t.table_lines.push_back(line_of(table));
    // In the order of the file, so that the first bad key is reported.
    for (const auto& [name, node] : in_file_order(table)) {
      const toml::node& v = *node;
      const std::string key = bath_key(b, name);
      // Recorded before the value is set, so every key that reaches the description has a line for
      // check_bath_axis to quote.
      lines[name] = line_of(v);
      try {
        d.set(name, value_of(path, key, name, v));
      } catch (const model::bath_key_error& e) {
        fail(path, line_of(v), key, e.what());
      }
    }
    // The description and its lines are stored before check() runs, because fail_key looks up
    // entry b of the stored lines.
    t.baths.push_back(std::move(d));
    t.lines.push_back(std::move(lines));
    try {
      // check() stops at its first problem, so when a missing scannable key is tolerated, whatever
      // it would have tested next waits for check_point_baths.
      t.baths.back().check();
    } catch (const model::bath_key_error& e) {
      // A scannable key left out may be given by [scan], read later: each
      // point's baths are checked whole with their scanned values
      // (check_point_baths), which refuses it there if it is not scanned.
      const bool may_be_scanned = !t.baths.back().has(e.key()) &&
                                  std::find(scannable.begin(), scannable.end(), e.key()) != scannable.end();
      if (!may_be_scanned) fail_key(path, t, b, e, 0);
    }
  }
  if (t.baths.empty()) fail(path, line_of(node), "bath", "no [[bath]] table");
  return t;
}

// Tests only the form of the name: "bath7.gamma" passes even in a study of two baths, and
// check_bath_axis refuses it later.
bool is_bath_parameter(const std::string& name) {
  const auto [b, key] = split(name);
  return b >= 1 && std::find(scannable.begin(), scannable.end(), key) != scannable.end();
}

bool is_integer_bath_parameter(const std::string& name) {
  return is_bath_parameter(name) && split(name).second == "terms";
}

void check_bath_axis(const std::string& path, const bath_tables& t, const std::string& name, int line) {
  const auto [b, key] = split(name);
  if (b < 1 || b > t.baths.size())
    fail(path, line, "scan." + name,
         "there is no bath " + std::to_string(b) + " (the study has " + std::to_string(t.baths.size()) +
             " [[bath]] table" + (t.baths.size() == 1 ? "" : "s") + ")");
  const model::bath_description& d = t.baths[b - 1];
  // A key set in both places would have its table value silently replaced by the scan, so it is
  // refused here with the line of the table's entry.
  if (d.has(key))
    fail(path, line, "scan." + name,
         "also set by key '" + name + "' on line " + std::to_string(t.lines[b - 1].at(key)) +
             ": a bath key is either set in its [[bath]] table or scanned, not both");
  // Whether the key belongs to the bath's type: a description of that type
  // with the key alone says so before anything else.
  if (!d.has("type")) return;  // refused with the table
  model::bath_description probe;
  probe.set("type", type_word(d));
  try {
    // The value 1 merely fills the key, as an integer for terms and as a double for the others.
    probe.set(key, key == "terms" ? model::bath_value(std::int64_t{1}) : model::bath_value(1.0));
    probe.check();
  } catch (const model::bath_key_error& e) {
    // The probe holds only the type and this key, so complaints about other keys are expected and
    // dropped; only one that names the scanned key counts.
    if (e.key() == key) fail(path, line, "scan." + name, e.what());
  }
}

std::vector<scan_value> bath_axis_values(const study_reader& r, const std::string& key, const std::string& name,
                                         const toml::node& value) {
  const bool integer = is_integer_bath_parameter(name);
  auto one = [&](const toml::node& n) {
    scan_value v;
    if (integer) {
      v.integer = true;
      // An integer value is stored in both i and d, so code that reads only d sees the same
      // number.
      v.i = r.integer(n, key, 0, 1000);
      v.d = static_cast<double>(v.i);
    } else {
      v.d = r.finite_number(n, key);
    }
    return v;
  };
  return r.scan_values(value, key, integer, "integer key", one);
}

// Needs a name that check_bath_axis has accepted: b - 1 is used as an index untested, and b = 0
// would wrap round.
void set_bath_parameter(std::vector<model::bath_description>& baths, const std::string& name,
                        const scan_value& v, const std::string& path, int line) {
  const auto [b, key] = split(name);
  try {
    baths[b - 1].set(key, value_of(key, v));
  } catch (const model::bath_key_error& e) {
    fail(path, line, "scan." + name, std::string(e.what()) + " (value " + text_of(v) + ")");
  }
}

// Runs once a point's scanned values are in place. It adds up the exponential terms while checking
// the baths, since the size of the hierarchy depends on their total over all baths.
void check_point_baths(const study_definition& s, const point& p) {
  const std::string& path = s.path;
  const bath_tables& t = s.baths;
  const std::string at = " (point " + std::to_string(p.number) + ")";
  auto scan_line = [&](std::size_t b, const std::string& key) { return s.line_of(bath_key(b, key)); };
  std::int32_t terms = 0;
  for (std::size_t b = 0; b < p.baths.size(); ++b) {
    try {
      // Checked first, so that the exponents are computed only from a description that passed.
      p.baths[b].check();
      terms += static_cast<std::int32_t>(model::bath_exponents(p.baths[b], p.parameters.beta_hbar).exponents.size());
    } catch (const model::bath_key_error& e) {
      const int line = scan_line(b, e.key());
      // A key given by the scan is reported at its scan line, since its table has no entry for it.
      if (line > 0) fail(path, line, "scan." + bath_key(b, e.key()), e.what() + at);
      // A key of the table may be at fault only with a value that the scan
      // gives another key of the bath: name those values.
      std::string with;
      // Collects only this bath's axes, giving for example " (point 4, with bath1.gamma = 0.5,
      // bath1.terms = 3)". The entries of p.scanned follow the order of s.axes.
      for (std::size_t a = 0; a < s.axes.size(); ++a)
        if (split(s.axes[a].name).first == b + 1)
          with += (with.empty() ? ", with " : ", ") + s.axes[a].name + " = " + text_of(p.scanned[a]);
      const std::string where = " (point " + std::to_string(p.number) + with + ")";
      // Rebuilt with the same key and a longer text, so that fail_key still finds the line by key.
      model::bath_key_error again(e.key(), e.what() + where);
      fail_key(path, t, b, again, 0);
    }
  }
  const std::int64_t n = hierarchy::general_hierarchy_size(terms, p.parameters.nmax);
  // A negative size is refused with the same message as one above the limit.
  if (n < 0 || n > 50'000'000)
    fail(path, 0, "parameters.nmax",
         "the hierarchy of " + count_of(static_cast<std::size_t>(terms), "bath term") + " and depth nmax = " +
             std::to_string(p.parameters.nmax) + " has more than 50 000 000 elements" + at);
  const std::string problem = hierarchy_size_problem(p, n, terms);
  if (!problem.empty())
    fail(path, 0, "parameters.nmax",
         "the hierarchy of depth nmax = " + std::to_string(p.parameters.nmax) + problem + at);
}

// Writes the values the descriptions hold at the time of the call, so values set by a scan appear
// as ordinary keys. Which keys are written depends on the type: omega only for underdamped,
// correction only for drude, and just the four lists for exponents.
std::string baths_toml(const std::vector<model::bath_description>& baths) {
  std::ostringstream o;
  for (const model::bath_description& d : baths) {
    o << "\n[[bath]]\n";
    o << "type = \"" << type_word(d) << "\"\n";
    o << "coupling = { x = " << number_text(d.coupling().x) << ", y = " << number_text(d.coupling().y)
      << ", z = " << number_text(d.coupling().z) << " }\n";
    if (d.type() == model::bath_type::exponents) {
      const std::pair<const char*, const std::vector<model::complex>*> lists[] = {
          {"ck_real", &d.ck_real()}, {"vk_real", &d.vk_real()}, {"ck_imag", &d.ck_imag()}, {"vk_imag", &d.vk_imag()}};
      for (const auto& [name, list] : lists) {
        o << name << " = [";
        for (std::size_t k = 0; k < list->size(); ++k) o << (k ? ", " : "") << complex_toml((*list)[k]);
        o << "]\n";
      }
      continue;
    }
    o << "lambda = " << number_text(d.lambda()) << "\n";
    o << "gamma = " << number_text(d.gamma()) << "\n";
    if (d.type() == model::bath_type::underdamped) o << "omega = " << number_text(d.omega()) << "\n";
    o << "terms = " << d.terms() << "\n";
    o << "decomposition = \"" << (d.decomposition() == model::bath_decomposition::pade ? "pade" : "matsubara") << "\"\n";
    if (d.type() == model::bath_type::drude) o << "correction = " << (d.correction() ? "true" : "false") << "\n";
  }
  return o.str();
}

namespace {

// Counts the exponents actually generated rather than the "terms" key, which need not equal their
// number.
std::int32_t term_count(const point& p) {
  std::int32_t terms = 0;
  for (const auto& b : model::bath_exponents(p.baths, p.parameters.beta_hbar))
    terms += static_cast<std::int32_t>(b.exponents.size());
  return terms;
}

}  // namespace

std::int64_t bath_elements(const point& p) {
  return hierarchy::general_hierarchy_size(term_count(p), p.parameters.nmax);
}

// For n = 1000 elements and K = 4 terms the sum is 64000 + 104000 + 384384 = 552384 bytes.
std::uint64_t bath_memory(const point& p) {
  // Clamped at zero because a negative size cast to unsigned would become an enormous count.
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(bath_elements(p), 0));
  const auto K = static_cast<std::uint64_t>(term_count(p));
  // Index vector, both links (4 bytes per term each) and the damping of
  // every element; the engine's compact links (about 12 bytes per link);
  // two run states and four engine buffers of 64 bytes per slot.
  return n * (12 * K + 16) + n * (12 * 2 * K + 8) + 6 * (n + 1) * 64;
}

// Uses the modulus of nu, so the oscillating part of a complex rate counts as well as its decay.
// With nmax = 5, a largest |nu| of 10 and ST = 0.01 the product is 4 * 10 * 0.01 = 0.4; without
// any terms it is zero.
double bath_damping_step_product(const point& p) {
  double fastest = 0.0;
  for (const auto& b : model::bath_exponents(p.baths, p.parameters.beta_hbar))
    for (const auto& x : b.exponents) fastest = std::max(fastest, std::abs(x.nu));
  return static_cast<double>(p.parameters.nmax - 1) * fastest * p.parameters.ST;
}

}  // namespace study
