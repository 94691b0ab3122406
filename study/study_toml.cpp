/*
 * Checks the values of a study file while reading them and stops at the first one it cannot use.
 * Failures end in one function that throws, so the code after a check can rely on what was
 * checked. Larger readers are built from smaller ones: an axis given as a range passes from
 * scan_values to range, which reads its numbers, and value_range::values then expands it. The
 * reader keeps no state but the path, so its methods can be called in any order.
 */
#include "study/study_toml.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace study {

int line_of(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

// A toml++ table iterates by sorted key, so the order of the file is recovered from source
// positions. The column decides between keys on one line, as in an inline table. The pointers
// refer into t and are valid only while it lives.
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

void study_reader::fail(int line, const std::string& key, const std::string& what) const {
  std::string m = path_;
  if (line > 0) m += ":" + std::to_string(line);
  m += ": ";
  if (!key.empty()) m += "key '" + key + "': ";
  throw study_error(m + what);
}

toml::table study_reader::document(const std::string& text) const {
  try {
    return toml::parse(text, path_);
  } catch (const toml::parse_error& e) {
    // A syntax error belongs to no key, so the key is empty. Turning it into a study_error lets
    // callers handle one type for bad syntax and bad values.
    fail(static_cast<int>(e.source().begin.line), "", std::string(e.description()));
  }
}

const toml::table& study_reader::table(const toml::node& n, const std::string& key,
                                       const std::string& expected) const {
  const toml::table* t = n.as_table();
  if (!t) fail(n, key, "expected " + expected);
  return *t;
}

void study_reader::only_keys(const toml::table& t, const std::string& key,
                             std::initializer_list<std::string_view> allowed, const std::string& listing) const {
  for (const auto& [k, v] : t)
    if (std::find(allowed.begin(), allowed.end(), k.str()) == allowed.end())
      fail(v, key + "." + std::string(k.str()), "unknown key (" + listing + ")");
}

double study_reader::finite_number(const toml::node& n, const std::string& key) const {
  double x = 0;
  // An integer is accepted for a real, so 1 reads as 1.0.
  if (n.is_integer()) x = static_cast<double>(n.as_integer()->get());
  else if (n.is_floating_point()) x = n.as_floating_point()->get();
  else fail(n, key, "expected a number");
  // TOML can write inf and nan as numbers, so the type alone does not make a value finite.
  if (!std::isfinite(x)) fail(n, key, "expected a finite number");
  return x;
}

std::int64_t study_reader::integer(const toml::node& n, const std::string& key, std::int64_t low,
                                   std::int64_t high) const {
  // A real is refused even when it is whole, such as 3.0. Both limits are themselves allowed.
  if (!n.is_integer()) fail(n, key, "expected an integer");
  const std::int64_t v = n.as_integer()->get();
  if (v < low || v > high)
    fail(n, key, "must be between " + std::to_string(low) + " and " + std::to_string(high) + ", not " +
                     std::to_string(v));
  return v;
}

std::string study_reader::choice(const toml::node& n, const std::string& key,
                                 std::initializer_list<std::string_view> choices) const {
  std::string listing;
  for (const std::string_view c : choices) {
    // The last choice is joined with "or", the ones before it with commas, so linear and log are
    // listed as "linear" or "log".
    if (!listing.empty()) listing += c == *(choices.end() - 1) ? " or " : ", ";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
    listing += '"';
    listing += c;
    listing += '"';
  }
  if (!n.is_string()) fail(n, key, "expected " + listing);
  const std::string v = n.as_string()->get();
  if (std::find(choices.begin(), choices.end(), v) == choices.end())
    fail(n, key, "expected " + listing + ", not \"" + v + "\"");
  return v;
}

scan_value study_reader::parameter_value(const toml::node& n, const std::string& key,
                                         const model_parameter& p) const {
  scan_value v;
  if (p.is_integer()) {
    v.integer = true;
    // The limits are those of the 32-bit member that model_parameter::set writes to.
    v.i = integer(n, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    v.d = static_cast<double>(v.i);
  } else {
    v.d = finite_number(n, key);
  }
  return v;
}

std::vector<scan_value> study_reader::scan_values(const toml::node& value, const std::string& key, bool integer,
                                                  const std::string& what,
                                                  const std::function<scan_value(const toml::node&)>& one) const {
  std::vector<scan_value> values;
  if (const toml::array* a = value.as_array()) {
    for (const toml::node& v : *a) values.push_back(one(v));
    if (values.empty()) fail(value, key, "an empty list scans nothing");
    return values;
  }
  const toml::table* t = value.as_table();
  if (!t) fail(value, key, "expected a list of values or a range { start, stop, count, spacing }");
  // A single value is enough for an axis, hence the minimum count of 1.
  for (const double x : range(*t, key, 1, true).values()) {
    scan_value v;
    v.d = x;
    if (integer) {
      // The test is exact. From 2 to 6 in 3 values gives 2, 4, 6 and passes; in 4 values the
      // second is about 3.33 and the range is refused.
      if (x != std::nearbyint(x))
        fail(value, key, "the range gives the non-integer value " + shortest(x) + " for an " + what);
      v.integer = true;
      v.i = static_cast<std::int64_t>(x);
    }
    values.push_back(v);
  }
  return values;
}

value_range study_reader::range(const toml::table& t, const std::string& key, std::int64_t min_count,
                                bool with_spacing) const {
  // Unknown keys are refused before missing ones are looked for, so a misspelt count is reported
  // by its own name.
  if (with_spacing) only_keys(t, key, {"start", "stop", "count", "spacing"}, "a range has start, stop, count, spacing");
  else only_keys(t, key, {"start", "stop", "count"}, "a range here has start, stop, count");
  const toml::node* start = t.get("start");
  const toml::node* stop = t.get("stop");
  const toml::node* count = t.get("count");
  if (!start || !stop || !count) fail(t, key, "a range needs start, stop and count");
  value_range r;
  r.start = finite_number(*start, key + ".start");
  r.stop = finite_number(*stop, key + ".stop");
  r.count = integer(*count, key + ".count", min_count, 1000000);
  if (const toml::node* s = t.get("spacing")) r.logarithmic = choice(*s, key + ".spacing", {"linear", "log"}) == "log";
  // values() returns only start for a count of 1, so a different stop would be dropped silently.
  if (r.count == 1 && r.start != r.stop)
    fail(*count, key + ".count",
         "a range of one value from " + shortest(r.start) + " to " + shortest(r.stop) +
             " is ambiguous: give count >= 2, or start = stop for a single value");
  if (r.logarithmic && !(r.start > 0 && r.stop > 0)) fail(t, key, "a log range needs a positive start and stop");
  return r;
}

}  // namespace study
