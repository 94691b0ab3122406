// The number fields of the records: digits by std::to_chars, zero and sign
// tests on the bit patterns (see number_fields.hpp).
#include "textout/number_fields.hpp"

#include <bit>
#include <charconv>
#include <string>

#include "textout/fp_control.hpp"
#include "textout/output.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace textout {

namespace {

using fields::field;

// Normal floating-point mode (no flush to zero, denormal operands read as
// they are) for the lifetime of the object, on the calling thread.
class normal_fp_mode {
 public:
  normal_fp_mode(const normal_fp_mode&) = delete;
  normal_fp_mode& operator=(const normal_fp_mode&) = delete;
#if defined(__x86_64__) || defined(__i386__)
  normal_fp_mode() : saved_(_mm_getcsr()) {
    changed_ = (saved_ & flush_to_zero_bits) != 0;
    if (changed_) _mm_setcsr(saved_ & ~flush_to_zero_bits);
  }
  ~normal_fp_mode() {
    if (changed_) _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
  bool changed_;
#else
  normal_fp_mode() = default;
#endif
};

// ---------------------------------------------------------------------------
// Bit-level helpers

bool is_negative(double x) { return (std::bit_cast<std::uint64_t>(x) >> 63) != 0; }
bool is_zero(double x) { return (std::bit_cast<std::uint64_t>(x) << 1) == 0; }
bool is_finite(double x) {
  return ((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff) != 0x7ff;
}
bool is_nan(double x) {
  const std::uint64_t b = std::bit_cast<std::uint64_t>(x);
  return ((b >> 52) & 0x7ff) == 0x7ff && (b & ((std::uint64_t{1} << 52) - 1)) != 0;
}
double magnitude(double x) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t{1} << 63));
}

// ---------------------------------------------------------------------------
// Decimal digits

// |x| rounded to `d` digits after the point: integer digits and fraction.
struct fixed_digits {
  std::string integer;   // at least one digit ("0" below 1)
  std::string fraction;  // exactly d digits
  bool zero = true;      // every digit is 0
};

fixed_digits round_fixed(double mag, int d) {
  std::string buf(340 + static_cast<std::size_t>(d), '\0');
  const normal_fp_mode mode;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), mag,
                                 std::chars_format::fixed, d);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  fixed_digits r;
  const auto point = buf.find('.');
  r.integer = buf.substr(0, point);
  if (point != std::string::npos) r.fraction = buf.substr(point + 1);
  r.zero = buf.find_first_not_of("0.") == std::string::npos;
  return r;
}

// |x| > 0 rounded to `n` significant digits: D1 D2 ... Dn with
// |x| ~ D1.D2...Dn * 10^exponent (D1 != 0, a carry already applied).
struct scientific_digits {
  std::string digits;
  int exponent = 0;
};

scientific_digits round_scientific(double mag, int n) {
  std::string buf(40 + static_cast<std::size_t>(n), '\0');
  const normal_fp_mode mode;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), mag,
                                 std::chars_format::scientific, n - 1);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  const auto e = buf.find('e');
  scientific_digits r;
  for (std::size_t i = 0; i < e; ++i)
    if (buf[i] != '.') r.digits += buf[i];
  std::from_chars(buf.data() + e + (buf[e + 1] == '+' ? 2 : 1), buf.data() + buf.size(),
                  r.exponent);
  return r;
}

std::string decimal_padded(int v, int digits) {
  std::string s = decimal(v);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<std::size_t>(digits) - s.size(), '0');
  return s;
}

std::string right_justify(const std::string& s, int w) {
  if (static_cast<int>(s.size()) >= w) return s;
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

field asterisks(int w) { return {std::string(static_cast<std::size_t>(w), '*'), true}; }

// Not-a-number and the infinities, right-justified; asterisks when even the
// short form does not fit.
field non_finite_field(double x, int w) {
  std::string s;
  if (is_nan(x)) {
    s = "NaN";
  } else {
    const std::string sign = is_negative(x) ? "-" : "";
    s = sign + "Infinity";
    if (static_cast<int>(s.size()) > w) s = sign + "Inf";
  }
  if (static_cast<int>(s.size()) > w) return asterisks(w);
  return {right_justify(s, w), false};
}

}  // namespace

namespace fields {

// The exact value of a single-precision number as a double.  A denormal
// single is rebuilt from its fraction bits: a hardware conversion would read
// it as zero when denormal operands are treated as zero.
double widen(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  if (((bits >> 23) & 0xff) != 0) return static_cast<double>(x);
  const std::uint32_t fraction = bits & 0x7fffff;
  // fraction * 2^-149: an integer times a power of two, both normal doubles,
  // with a normal (exact) product.
  double value = static_cast<double>(fraction) * 0x1p-149;
  if ((bits >> 31) != 0) value = -value;
  return value;
}

// Fw.d
field fixed_field(double x, int w, int d) {
  if (!is_finite(x)) return non_finite_field(x, w);
  const fixed_digits r = round_fixed(magnitude(x), d);
  const int k = r.integer == "0" ? 0 : static_cast<int>(r.integer.size());
  const bool sign = is_negative(x) && !r.zero;
  const int needed = d + 1 + k + (sign ? 1 : 0);
  if (needed > w) return asterisks(w);
  std::string s = sign ? "-" : "";
  if (k > 0)
    s += r.integer;
  else if (needed < w)
    s += '0';  // a free column takes the zero before the point
  s += '.';
  s += r.fraction;
  return {right_justify(s, w), false};
}

// Ew.d: 0.D1...Dd followed by the exponent part.
field exponent_field(double x, int w, int d) {
  if (!is_finite(x)) return non_finite_field(x, w);
  std::string digits;
  int e = 0;
  bool sign = false;
  if (is_zero(x)) {
    digits.assign(static_cast<std::size_t>(d), '0');
  } else {
    const scientific_digits r = round_scientific(magnitude(x), d);
    digits = r.digits;
    e = r.exponent + 1;
    sign = is_negative(x);
  }
  const int abs_e = e < 0 ? -e : e;
  if (abs_e > 999) return asterisks(w);
  // E+dd up to 99, +ddd beyond.
  std::string exponent = abs_e <= 99 ? "E" : "";
  exponent += e < 0 ? '-' : '+';
  exponent += decimal_padded(abs_e, abs_e <= 99 ? 2 : 3);
  const int needed = d + 1 + static_cast<int>(exponent.size()) + (sign ? 1 : 0);
  if (needed > w) return asterisks(w);
  std::string s = sign ? "-" : "";
  if (needed < w) s += '0';
  s += '.';
  s += digits;
  s += exponent;
  return {right_justify(s, w), false};
}

// Iw
field integer_field(std::int64_t v, int w) {
  const std::string s = decimal(v);
  if (static_cast<int>(s.size()) > w) return asterisks(w);
  return {right_justify(s, w), false};
}

// Aw
field text_field(std::string_view t, int w) {
  if (static_cast<int>(t.size()) >= w) return {std::string(t.substr(0, static_cast<std::size_t>(w))), false};
  return {std::string(static_cast<std::size_t>(w) - t.size(), ' ') + std::string(t), false};
}

// Real field of a free-form record: width W, d significant digits for the
// choice of form, m exponent digits.
std::string free_form_real(double x, int W, int d, int m) {
  if (!is_finite(x)) {
    if (is_nan(x)) return right_justify("NaN", W);
    return right_justify(is_negative(x) ? "-Infinity" : "Infinity", W);
  }
  if (is_zero(x))
    return right_justify("0." + std::string(static_cast<std::size_t>(d), '0') + "E+" +
                             std::string(static_cast<std::size_t>(m), '0'),
                         W);
  const double mag = magnitude(x);
  const int e = round_scientific(mag, d).exponent + 1;
  if (0 <= e && e <= d)
    return fixed_field(x, W - (m + 2), d - e).text + std::string(static_cast<std::size_t>(m + 2), ' ');
  // Exponent form: one digit before the point and d after it, rounded on its
  // own to d + 1 significant digits.
  const scientific_digits r = round_scientific(mag, d + 1);
  std::string s = is_negative(x) ? "-" : "";
  s += r.digits[0];
  s += '.';
  s.append(r.digits, 1, std::string::npos);
  s += 'E';
  s += r.exponent < 0 ? '-' : '+';
  s += decimal_padded(r.exponent < 0 ? -r.exponent : r.exponent, m);
  return right_justify(s, W);
}

}  // namespace fields

std::string format_fixed(double value, int w, int d) { return fields::fixed_field(value, w, d).text; }
std::string format_exponent(double value, int w, int d) { return fields::exponent_field(value, w, d).text; }
std::string format_integer(std::int64_t value, int w) { return fields::integer_field(value, w).text; }

}  // namespace textout
