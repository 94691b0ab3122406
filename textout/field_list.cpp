// The parser of field lists.
#include "textout/field_list.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "textout/output.hpp"

namespace textout {

// Turns field list text into a tree of field_node by recursive descent: members() reads a
// comma-separated run, and member() reads one descriptor or group, calling members() again for
// nesting. The field_list constructor parses once, then picks the group where a further record
// resumes. Malformed text ends in layout_fault, which reports and aborts, so no partial tree is
// returned.
void layout_fault(const std::string& what) {
  write_record(error_unit, "two_level_heom: " + what);
  std::abort();
}

namespace {

class field_list_parser {
 public:
  explicit field_list_parser(std::string_view text) : s_(text) {}

  field_node parse() {
    skip_blanks();
    expect('(');
    field_node root;
    members(root);
    expect(')');
    skip_blanks();
    if (p_ != s_.size()) fail();
    return root;
  }

 private:
  // Leaves the closing parenthesis for the caller to consume. An empty group is accepted, but
  // "(I5,)" fails because a comma must be followed by a member.
  void members(field_node& group) {
    skip_blanks();
    if (peek() == ')') return;
    for (;;) {
      group.members.push_back(member());
      skip_blanks();
      if (peek() != ',') return;
      ++p_;
    }
  }

  field_node member() {
    skip_blanks();
    field_node n;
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
      // Only X or a group may follow a count: 8(F9.5) gives repeat = 8, while 3I5 fails here.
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
      // round_scientific asks for d - 1 digits after the point, so E needs at least one; F9.0 is
      // valid.
      if (c == 'E' && n.d < 1) fail();
    }
    return n;
  }

  int number() {
    long v = 0;
    while (is_digit(peek())) {
      v = v * 10 + (s_[p_++] - '0');
      // Checking after each digit keeps v at or below 1000009, so long digit runs cannot overflow.
      if (v > 100000) fail();
    }
    return static_cast<int>(v);
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  // The '\0' returned at the end matches no descriptor, so truncated text reaches fail().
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
    layout_fault("invalid field list \"" + std::string(s_) + "\" at column " +
                 decimal(static_cast<std::int64_t>(p_) + 1));
  }

  std::string_view s_;
  std::size_t p_ = 0;
};

}  // namespace

field_list::field_list(std::string_view text) : text_(text), root_(field_list_parser(text).parse()) {
  // A further record resumes at the last group that is not inside another
  // group, or at the start of the list when it has none.
  const auto& m = root_.members;
  for (std::size_t i = m.size(); i-- > 0;) {
    if (m[i].kind == 'G') {
      reversion_ = i;
      break;
    }
  }
}

}  // namespace textout
