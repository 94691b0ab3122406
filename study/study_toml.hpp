// Reading a study file's TOML: messages that name the file, the line and the
// key, and readers of the kinds of value a study file holds, each checking
// what it reads.  The tables of a study file are read in study_file.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "study/study_model.hpp"

namespace study {

int line_of(const toml::node& n);

// The keys of a table in the order in which they stand in the file.
std::vector<std::pair<std::string, const toml::node*>> in_file_order(const toml::table& t);

// Reads the values of one study file; every failure throws study_error with
// the message  FILE:LINE: key 'KEY': WHAT.
class study_reader {
 public:
  explicit study_reader(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  [[noreturn]] void fail(int line, const std::string& key, const std::string& what) const;
  [[noreturn]] void fail(const toml::node& n, const std::string& key, const std::string& what) const {
    fail(line_of(n), key, what);
  }

  // The whole file as a TOML document.
  toml::table document(const std::string& text) const;

  const toml::table& table(const toml::node& n, const std::string& key, const std::string& expected) const;
  // Refuses any key of t not in `allowed`; `listing` says which are.
  void only_keys(const toml::table& t, const std::string& key, std::initializer_list<std::string_view> allowed,
                 const std::string& listing) const;
  double finite_number(const toml::node& n, const std::string& key) const;
  std::int64_t integer(const toml::node& n, const std::string& key, std::int64_t low, std::int64_t high) const;
  // One of `choices` (the message lists them).
  std::string choice(const toml::node& n, const std::string& key,
                     std::initializer_list<std::string_view> choices) const;

  // A value of parameter p.
  scan_value parameter_value(const toml::node& n, const std::string& key, const model_parameter& p) const;

  // A range { start, stop, count[, spacing] }: count at least min_count and
  // at most a million, count = 1 only where start = stop, a log range
  // positive.  With_spacing false refuses the spacing key (linear only).
  value_range range(const toml::table& t, const std::string& key, std::int64_t min_count,
                    bool with_spacing) const;

  // The values of one [scan] axis: a list, each entry read by `one`, or a
  // range; a range of an integer key must give whole numbers (`what`
  // names such a key in the message: "integer parameter", "integer key").
  std::vector<scan_value> scan_values(const toml::node& value, const std::string& key, bool integer,
                                      const std::string& what,
                                      const std::function<scan_value(const toml::node&)>& one) const;

 private:
  std::string path_;
};

}  // namespace study
