// The record builders: free-form records by the rules per item kind, and
// fixed-format records laid out by a field list over their items.
#include "textout/record.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "textout/output.hpp"

namespace textout {

namespace {

using fields::field;
using fields::widen;

constexpr std::size_t line_limit = 80;

record_sink unit_sink(std::int32_t unit) {
  return [unit](std::string_view record) { write_record(unit, record); };
}

}  // namespace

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
  state_->number(fields::integer_field(value, 7).text);
  return *this;
}

free_form_record& free_form_record::append(std::int32_t value) {
  state_->number(fields::integer_field(value, 12).text);
  return *this;
}

free_form_record& free_form_record::append(float value) {
  state_->number(fields::free_form_real(widen(value), 15, 7, 2));
  return *this;
}

free_form_record& free_form_record::append(double value) {
  state_->number(fields::free_form_real(value, 24, 15, 3));
  return *this;
}

void free_form_record::finish() {
  state& s = *state_;
  if (s.line.empty()) s.line.push_back(' ');
  s.new_line();  // the builder is ready for the next record
}

void text_record(std::int32_t unit, std::string_view text) { free_form_record(unit).append(text).finish(); }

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
  layout_run(const field_list& layout, const std::vector<item>& items, const record_sink& sink)
      : layout_(layout), items_(items), sink_(sink) {}

  // Returns true when some field overflowed.
  bool run() {
    std::size_t from = 0;
    for (;;) {
      const std::size_t before = next_;
      const bool reached_end = members(layout_.root(), from);
      if (!reached_end || next_ == items_.size()) break;
      if (next_ == before)
        layout_fault("field list \"" + layout_.text() + "\" takes no item, but items are left");
      emit();
      from = layout_.reversion();
    }
    emit();
    return overflow_;
  }

 private:
  using node = field_node;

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
      f = fields::integer_field(it.integer, n.w);
    else if (n.kind == 'F' && it.k == item::kind::real)
      f = fields::fixed_field(it.real, n.w, n.d);
    else if (n.kind == 'E' && it.k == item::kind::real)
      f = fields::exponent_field(it.real, n.w, n.d);
    else if (n.kind == 'A' && it.k == item::kind::text)
      f = fields::text_field(it.text, n.w);
    else
      layout_fault(std::string(kind_name(it.k)) + " item cannot be shown by the " + n.kind +
                   " field of \"" + layout_.text() + "\"");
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

  const field_list& layout_;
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
  const bool overflow = layout_run(s.layout, s.items, s.sink).run();
  s.items.clear();  // the builder is ready for the next record
  if (overflow && s.to_unit) report_conversion_error(s.unit);
  return !overflow;
}

}  // namespace textout
