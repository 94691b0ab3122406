// Number fields: a value rendered in a field of given width by the rules of
// its descriptor (Iw, Fw.d, Ew.d, Aw), and the real fields of free-form
// records.
//
// Every decimal digit of a real comes from std::to_chars with an explicit
// precision, which converts the exact stored value and rounds it correctly
// (halfway cases to the even digit).  The driver runs with denormal operands
// read as zero and denormal results flushed: zero and sign tests and the
// widening of single-precision values are done on the bit patterns, and the
// conversions themselves run with the normal floating-point mode (to_chars
// would otherwise read a denormal double as zero).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace textout {

// Single fields, for tests and for anyone who needs one field alone.  Each
// returns exactly w characters (asterisks when the value does not fit).
std::string format_fixed(double value, int w, int d);     // Fw.d
std::string format_exponent(double value, int w, int d);  // Ew.d
std::string format_integer(std::int64_t value, int w);    // Iw

// The fields as the record builders use them: the text and whether the
// value did not fit (then the text is w asterisks).
namespace fields {

struct field {
  std::string text;
  bool overflow = false;  // the field is asterisks
};

field fixed_field(double x, int w, int d);       // Fw.d
field exponent_field(double x, int w, int d);    // Ew.d
field integer_field(std::int64_t v, int w);      // Iw
field text_field(std::string_view t, int w);     // Aw (never overflows)

// The real field of a free-form record: width W, d significant digits for
// the choice between the fixed and the exponent form, m exponent digits.
std::string free_form_real(double x, int W, int d, int m);

// The exact value of a single-precision number as a double, also for a
// denormal one while denormal operands are read as zero.
double widen(float x);

}  // namespace fields

}  // namespace textout
