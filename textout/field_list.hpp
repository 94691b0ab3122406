// Field lists: the layout of a fixed-format record, such as
// "(F9.1, 8(F9.5))", with the descriptors Iw, Fw.d, Ew.d, Aw, nX and
// r(...).  A list is parsed once and may lay out any number of records.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace textout {

// One member of a field list: a descriptor, or a group of members repeated
// `repeat` times.
struct field_node {
  char kind = 'G';  // 'G' group, 'I', 'F', 'E', 'A', 'X'
  int w = 0;        // width; for X the number of columns
  int d = 0;        // digits after the point (F, E)
  int repeat = 1;   // groups only
  std::vector<field_node> members;
};

class field_list {
 public:
  // A malformed list is a fault of the program (see layout_fault).
  explicit field_list(std::string_view text);

  const std::string& text() const { return text_; }
  // The whole list, run once per record.
  const field_node& root() const { return root_; }
  // The member of the root where a further record resumes when items are
  // left at the end of the list.
  std::size_t reversion() const { return reversion_; }

 private:
  std::string text_;
  field_node root_;
  std::size_t reversion_ = 0;
};

// A fault of the program itself in laying out a record (a malformed field
// list, an item that its descriptor cannot show): reported on the error
// stream, then the process aborts.
[[noreturn]] void layout_fault(const std::string& what);

}  // namespace textout
