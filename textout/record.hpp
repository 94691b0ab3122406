// Record builders: every line the program writes is one record.
//
// free_form_record lays out items by fixed rules per item kind (texts as
// they stand, numbers in fixed-width fields, an 80-column line limit).
// fixed_format_record lays out items by a field list (field_list.hpp), each
// number in the field of its descriptor (number_fields.hpp).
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
#include <string_view>

#include "textout/field_list.hpp"
#include "textout/number_fields.hpp"

namespace textout {

// Where finished records go: the default sends them to a unit through
// write_record; tests may collect them instead.
using record_sink = std::function<void(std::string_view record)>;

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

// One free-form record that holds only `text` (a heading, a rule line).
void text_record(std::int32_t unit, std::string_view text);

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

}  // namespace textout
