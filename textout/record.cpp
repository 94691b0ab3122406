// Record builders and the field-list layout.
//
// Every decimal digit of a real comes from std::to_chars with an explicit
// precision, which converts the exact stored value and rounds it correctly
// (halfway cases to the even digit).  The driver runs with denormal operands
// read as zero and denormal results flushed: zero and sign tests and the
// widening of single-precision values are done on the bit patterns, and the
// conversions themselves run with the normal floating-point mode (to_chars
// would otherwise read a denormal double as zero).
#include "textout/record.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include "textout/fp_control.hpp"
#include "textout/output.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace textout {

namespace {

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

constexpr std::size_t line_limit = 80;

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

// ---------------------------------------------------------------------------
// Fields of a fixed-format record

struct field {
  std::string text;
  bool overflow = false;  // the field is asterisks
};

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
  std::string exponent;
  if (abs_e <= 99)
    exponent = std::string("E") + (e < 0 ? '-' : '+') + decimal_padded(abs_e, 2);
  else if (abs_e <= 999)
    exponent = std::string(1, e < 0 ? '-' : '+') + decimal_padded(abs_e, 3);
  else
    return asterisks(w);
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

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Faults of the program itself (a malformed field list, an item that its
// descriptor cannot show): reported on the error stream, then the process
// aborts.

[[noreturn]] void program_fault(const std::string& what) {
  write_record(error_unit, "two_level_heom: " + what);
  std::abort();
}

}  // namespace

// ===========================================================================
// Field list

struct field_list::impl {
  struct node {
    char kind = 'G';  // 'G' group, 'I', 'F', 'E', 'A', 'X'
    int w = 0;        // width; for X the number of columns
    int d = 0;        // digits after the point (F, E)
    int repeat = 1;   // groups only
    std::vector<node> members;
  };
  std::string text;
  node root;                  // the whole list, run once
  std::size_t reversion = 0;  // member of root where a further record resumes
};

namespace {

class field_list_parser {
 public:
  explicit field_list_parser(std::string_view text) : s_(text) {}

  field_list::impl::node parse() {
    skip_blanks();
    expect('(');
    field_list::impl::node root;
    members(root);
    expect(')');
    skip_blanks();
    if (p_ != s_.size()) fail();
    return root;
  }

 private:
  void members(field_list::impl::node& group) {
    skip_blanks();
    if (peek() == ')') return;
    for (;;) {
      group.members.push_back(member());
      skip_blanks();
      if (peek() != ',') return;
      ++p_;
    }
  }

  field_list::impl::node member() {
    skip_blanks();
    field_list::impl::node n;
    if (is_digit(peek())) {
      const int count = number();
      skip_blanks();
      if (count < 1) fail();
      if (peek() == 'X') {
        ++p_;
        n.kind = 'X';
        n.w = count;
        return n;
      }
      expect('(');
      n.kind = 'G';
      n.repeat = count;
      members(n);
      expect(')');
      return n;
    }
    const char c = peek();
    if (c == '(') {  // a group without a count runs once
      ++p_;
      members(n);
      expect(')');
      return n;
    }
    if (c != 'I' && c != 'F' && c != 'E' && c != 'A') fail();
    ++p_;
    n.kind = c;
    skip_blanks();
    if (!is_digit(peek())) fail();
    n.w = number();
    if (n.w < 1) fail();
    if (c == 'F' || c == 'E') {
      skip_blanks();
      expect('.');
      skip_blanks();
      if (!is_digit(peek())) fail();
      n.d = number();
      if (c == 'E' && n.d < 1) fail();
    }
    return n;
  }

  int number() {
    long v = 0;
    while (is_digit(peek())) {
      v = v * 10 + (s_[p_++] - '0');
      if (v > 100000) fail();
    }
    return static_cast<int>(v);
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  void skip_blanks() {
    while (p_ < s_.size() && s_[p_] == ' ') ++p_;
  }
  void expect(char c) {
    skip_blanks();
    if (peek() != c) fail();
    ++p_;
  }
  [[noreturn]] void fail() const {
    program_fault("invalid field list \"" + std::string(s_) + "\" at column " +
                  decimal(static_cast<std::int64_t>(p_) + 1));
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

field_list::field_list(std::string_view text) : impl_(std::make_unique<impl>()) {
  impl_->text = std::string(text);
  impl_->root = field_list_parser(text).parse();
  // A further record resumes at the last group that is not inside another
  // group, or at the start of the list when it has none.
  const auto& m = impl_->root.members;
  for (std::size_t i = m.size(); i-- > 0;) {
    if (m[i].kind == 'G') {
      impl_->reversion = i;
      break;
    }
  }
}

field_list::~field_list() = default;
field_list::field_list(const field_list& other) : impl_(std::make_unique<impl>(*other.impl_)) {}
field_list& field_list::operator=(const field_list& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}

// ===========================================================================
// Free-form record

struct free_form_record::state {
  record_sink sink;
  std::string line;
  bool line_start = true;   // no item on the line yet
  bool after_text = false;  // the previous item on the line was a text

  void new_line() {
    sink(line);
    line.clear();
    line_start = true;
    after_text = false;
  }

  void number(const std::string& f) {
    if (!line_start && line.size() + f.size() > line_limit) new_line();
    line += f;
    line_start = false;
    after_text = false;
  }
};

namespace {
record_sink unit_sink(std::int32_t unit) {
  return [unit](std::string_view record) { write_record(unit, record); };
}
}  // namespace

free_form_record::free_form_record(std::int32_t unit) : free_form_record(unit_sink(unit)) {}

free_form_record::free_form_record(record_sink sink) : state_(std::make_unique<state>()) {
  state_->sink = std::move(sink);
}

free_form_record::~free_form_record() = default;

free_form_record& free_form_record::append(std::string_view text) {
  state& s = *state_;
  // A text that does not fit behind what is on the line starts a new line
  // (where it stands whole, even if longer than a line).
  if (!s.line_start) {
    const std::size_t lead = s.after_text ? 0 : 1;
    if (s.line.size() + lead + text.size() > line_limit) s.new_line();
  }
  if (s.line_start || !s.after_text) s.line += ' ';
  s.line += text;
  s.line_start = false;
  s.after_text = true;
  return *this;
}

free_form_record& free_form_record::append(std::int16_t value) {
  state_->number(integer_field(value, 7).text);
  return *this;
}

free_form_record& free_form_record::append(std::int32_t value) {
  state_->number(integer_field(value, 12).text);
  return *this;
}

free_form_record& free_form_record::append(float value) {
  state_->number(free_form_real(widen(value), 15, 7, 2));
  return *this;
}

free_form_record& free_form_record::append(double value) {
  state_->number(free_form_real(value, 24, 15, 3));
  return *this;
}

void free_form_record::finish() {
  state& s = *state_;
  if (s.line.empty()) s.line.push_back(' ');
  s.new_line();  // the builder is ready for the next record
}

// ===========================================================================
// Fixed-format record

namespace {

struct item {
  enum class kind { text, integer, real } k;
  std::string text;
  std::int64_t integer = 0;
  double real = 0;
};

const char* kind_name(item::kind k) {
  switch (k) {
    case item::kind::text: return "a text";
    case item::kind::integer: return "an integer";
    case item::kind::real: return "a real";
  }
  return "an item";
}

// Runs a field list over the items, delivering each finished record.
class layout_run {
 public:
  layout_run(const field_list::impl& layout, const std::vector<item>& items, const record_sink& sink)
      : layout_(layout), items_(items), sink_(sink) {}

  // Returns true when some field overflowed.
  bool run() {
    std::size_t from = 0;
    for (;;) {
      const std::size_t before = next_;
      const bool reached_end = members(layout_.root, from);
      if (!reached_end || next_ == items_.size()) break;
      if (next_ == before)
        program_fault("field list \"" + layout_.text + "\" takes no item, but items are left");
      emit();
      from = layout_.reversion;
    }
    emit();
    return overflow_;
  }

 private:
  using node = field_list::impl::node;

  // One pass over the members of `group` from member `from`.  Returns false
  // when a descriptor that takes an item is reached and none is left.
  bool members(const node& group, std::size_t from) {
    for (std::size_t i = from; i < group.members.size(); ++i)
      if (!member(group.members[i])) return false;
    return true;
  }

  bool member(const node& n) {
    switch (n.kind) {
      case 'G':
        for (int r = 0; r < n.repeat; ++r)
          if (!members(n, 0)) return false;
        return true;
      case 'X':
        column_ += static_cast<std::size_t>(n.w);
        return true;
      default:
        break;
    }
    if (next_ == items_.size()) return false;
    const item& it = items_[next_++];
    field f;
    if (n.kind == 'I' && it.k == item::kind::integer)
      f = integer_field(it.integer, n.w);
    else if (n.kind == 'F' && it.k == item::kind::real)
      f = fixed_field(it.real, n.w, n.d);
    else if (n.kind == 'E' && it.k == item::kind::real)
      f = exponent_field(it.real, n.w, n.d);
    else if (n.kind == 'A' && it.k == item::kind::text)
      f = text_field(it.text, n.w);
    else
      program_fault(std::string(kind_name(it.k)) + " item cannot be shown by the " + n.kind +
                    " field of \"" + layout_.text + "\"");
    put(f);
    return true;
  }

  void put(const field& f) {
    const std::size_t end = column_ + f.text.size();
    if (line_.size() < end) line_.resize(end, ' ');
    line_.replace(column_, f.text.size(), f.text);
    column_ = end;
    last_ = std::max(last_, end);
    overflow_ = overflow_ || f.overflow;
  }

  void emit() {
    line_.resize(last_);
    sink_(line_);
    line_.clear();
    column_ = 0;
    last_ = 0;
  }

  const field_list::impl& layout_;
  const std::vector<item>& items_;
  const record_sink& sink_;
  std::size_t next_ = 0;
  std::string line_;
  std::size_t column_ = 0;  // where the next field goes
  std::size_t last_ = 0;    // end of the last field written
  bool overflow_ = false;
};

}  // namespace

struct fixed_format_record::state {
  record_sink sink;
  bool to_unit = false;
  std::int32_t unit = 0;
  field_list layout;
  std::vector<item> items;

  explicit state(const field_list& l) : layout(l) {}
};

fixed_format_record::fixed_format_record(std::int32_t unit, const field_list& layout)
    : state_(std::make_unique<state>(layout)) {
  state_->sink = unit_sink(unit);
  state_->to_unit = true;
  state_->unit = unit;
}

fixed_format_record::fixed_format_record(record_sink sink, const field_list& layout)
    : state_(std::make_unique<state>(layout)) {
  state_->sink = std::move(sink);
}

fixed_format_record::~fixed_format_record() = default;

fixed_format_record& fixed_format_record::append(std::string_view text) {
  state_->items.push_back({item::kind::text, std::string(text), 0, 0});
  return *this;
}

fixed_format_record& fixed_format_record::append(std::int16_t value) {
  state_->items.push_back({item::kind::integer, {}, value, 0});
  return *this;
}

fixed_format_record& fixed_format_record::append(std::int32_t value) {
  state_->items.push_back({item::kind::integer, {}, value, 0});
  return *this;
}

fixed_format_record& fixed_format_record::append(float value) {
  state_->items.push_back({item::kind::real, {}, 0, widen(value)});
  return *this;
}

fixed_format_record& fixed_format_record::append(double value) {
  state_->items.push_back({item::kind::real, {}, 0, value});
  return *this;
}

fixed_format_record& fixed_format_record::append(std::complex<double> value) {
  state_->items.push_back({item::kind::real, {}, 0, value.real()});
  state_->items.push_back({item::kind::real, {}, 0, value.imag()});
  return *this;
}

bool fixed_format_record::finish() {
  state& s = *state_;
  const bool overflow = layout_run(s.layout.details(), s.items, s.sink).run();
  s.items.clear();  // the builder is ready for the next record
  if (overflow && s.to_unit) report_conversion_error(s.unit);
  return !overflow;
}

// ===========================================================================
// Single fields

std::string format_fixed(double value, int w, int d) { return fixed_field(value, w, d).text; }
std::string format_exponent(double value, int w, int d) { return exponent_field(value, w, d).text; }
std::string format_integer(std::int64_t value, int w) { return integer_field(value, w).text; }

}  // namespace textout
