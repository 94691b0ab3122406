// Record builders: every line the program writes is one record.
//
// free_form_record lays out items by fixed rules per item kind (texts as
// they stand, numbers in fixed-width fields, an 80-column line limit).
// fixed_format_record lays out items by a field list such as
// "(F9.1, 8(F9.5))" with the descriptors Iw, Fw.d, Ew.d, Aw, nX and r(...).
//
// Use: start a record on a unit, append items, finish():
//   textout::free_form_record(textout::console_unit)
//       .append("ST (time step) =").append(0.01).finish();
// Nothing reaches the stream before finish(), except a free-form line that
// the line limit completes early.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace textout {

// Where finished records go: the default sends them to a unit through
// write_record; tests may collect them instead.
using record_sink = std::function<void(std::string_view record)>;

// A parsed field list.  Parsing happens once; a field list may be reused for
// any number of records.
class field_list {
 public:
  explicit field_list(std::string_view text);
  ~field_list();
  field_list(const field_list&);
  field_list& operator=(const field_list&);

  struct impl;
  const impl& details() const { return *impl_; }

 private:
  std::unique_ptr<impl> impl_;
};

class free_form_record {
 public:
  explicit free_form_record(std::int32_t unit);
  explicit free_form_record(record_sink sink);
  ~free_form_record();
  free_form_record(const free_form_record&) = delete;
  free_form_record& operator=(const free_form_record&) = delete;

  free_form_record& append(std::string_view text);
  free_form_record& append(const char* text) { return append(std::string_view(text)); }
  free_form_record& append(std::int16_t value);
  free_form_record& append(std::int32_t value);
  free_form_record& append(float value);
  free_form_record& append(double value);
  void finish();

  struct state;

 private:
  std::unique_ptr<state> state_;
};

class fixed_format_record {
 public:
  fixed_format_record(std::int32_t unit, const field_list& layout);
  fixed_format_record(record_sink sink, const field_list& layout);
  ~fixed_format_record();
  fixed_format_record(const fixed_format_record&) = delete;
  fixed_format_record& operator=(const fixed_format_record&) = delete;

  fixed_format_record& append(std::string_view text);
  fixed_format_record& append(const char* text) { return append(std::string_view(text)); }
  fixed_format_record& append(std::int16_t value);
  fixed_format_record& append(std::int32_t value);
  fixed_format_record& append(float value);
  fixed_format_record& append(double value);
  fixed_format_record& append(std::complex<double> value);
  // Lays out the record(s) and writes them.  Returns false when a number did
  // not fit its field (the field is asterisks; with a unit, the conversion
  // diagnostic has been written after the record).
  bool finish();

  struct state;

 private:
  std::unique_ptr<state> state_;
};

// Single fields, exposed for tests and for anyone who needs one field alone.
// Each returns exactly w characters (asterisks when the value does not fit).
std::string format_fixed(double value, int w, int d);        // Fw.d
std::string format_exponent(double value, int w, int d);     // Ew.d
std::string format_integer(std::int64_t value, int w);       // Iw

}  // namespace textout
