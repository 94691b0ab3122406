// Record layout: free-form records, fixed-format fields, the field lists of
// the program, the reversion to a new record, the line limit and the
// diagnostic for a number that does not fit its field.
//
// Expected texts show each blank as "␣" so that trailing blanks are visible.
#include <fcntl.h>
#include <unistd.h>

#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "textout/fp_control.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace {

using textout::field_list;
using textout::fixed_format_record;
using textout::free_form_record;

// The mark takes three bytes in UTF-8 but stands for one column, so the index moves on by the
// length of the mark while one blank is added. After the conversion the size of a string is its
// number of columns.
std::string blanks(const std::string& s) {
  const std::string mark = "␣";
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, mark.size(), mark) == 0) {
      out += ' ';
      i += mark.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

using item = std::variant<std::string, std::int16_t, std::int32_t, float, double, std::complex<double>>;

// Calls the append that belongs to the type held in each item, since the type decides the layout:
// in a free-form record an int16 takes 7 columns and an int32 takes 12.
template <class Builder>
void append_all(Builder& b, const std::vector<item>& items) {
  for (const item& it : items) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>)
            b.append(std::string_view(v));
          else if constexpr (std::is_same_v<T, std::complex<double>>) {
            // A complex item goes to the fixed-format builder only. With a free-form builder it is
            // dropped without a message, so the free-form cases must not contain one.
            if constexpr (std::is_same_v<Builder, fixed_format_record>) b.append(v);
          } else
            b.append(v);
        },
        it);
  }
}

// Collects the records through a function instead of a unit, so no file is needed. The view is
// copied into a string at once, and finish delivers the last, partly filled line.
std::vector<std::string> free_form(const std::vector<item>& items) {
  std::vector<std::string> out;
  free_form_record r([&](std::string_view rec) { out.emplace_back(rec); });
  append_all(r, items);
  r.finish();
  return out;
}

// What a fixed-format run delivers: its records in order, and the result of finish.
struct fixed_result {
  std::vector<std::string> records;
  // False when a number did not fit and its field was filled with asterisks.
  bool fitted;
};

// The fixed-format counterpart of free_form. A malformed layout or an item of the wrong kind ends
// the process in here, which the death tests below rely on.
fixed_result fixed(const std::string& layout, const std::vector<item>& items) {
  fixed_result res{{}, false};
  fixed_format_record r([&](std::string_view rec) { res.records.emplace_back(rec); }, field_list(layout));
  append_all(r, items);
  res.fitted = r.finish();
  return res;
}

// ---------------------------------------------------------------------------
// Free-form records

struct free_case {
  // Serves as the test name in gtest, so it may hold only letters, digits and underscores.
  const char* name;
  std::vector<item> items;
  std::string record;
};

void PrintTo(const free_case& c, std::ostream* os) { *os << c.name; }

class FreeFormRecord : public ::testing::TestWithParam<free_case> {};

// Each case must stay within one line; the line limit has its own tests below. The separate size
// check makes a difference in trailing blanks easy to see.
TEST_P(FreeFormRecord, RendersItems) {
  const free_case& c = GetParam();
  const auto records = free_form(c.items);
  ASSERT_EQ(records.size(), 1u);
  const std::string expected = blanks(c.record);
  EXPECT_EQ(records[0], expected);
  EXPECT_EQ(records[0].size(), expected.size());
}

// A double takes 24 columns and a single 15, in either form. The plain form shows 15 significant
// digits of a double and leaves the place of the exponent blank: 1.0 is 3 blanks, 16 characters
// and 5 blanks. Values such as 0.01 and 1.0e15, and also zero, take the exponent form with 16
// digits. Numbers add no blank at the start of a line, but a text there does.
const free_case free_cases[] = {
    {"TextAndDouble", {std::string("ST (time step) ="), 0.01}, "␣ST␣(time␣step)␣=␣␣1.000000000000000E-002"},
    {"DoubleOne", {1.0}, "␣␣␣1.00000000000000␣␣␣␣␣"},
    {"DoubleHalf", {0.5}, "␣␣0.500000000000000␣␣␣␣␣"},
    {"DoubleSixIntegerDigits", {123456.789}, "␣␣␣123456.789000000␣␣␣␣␣"},
    {"DoubleNegative", {-2.5}, "␣␣-2.50000000000000␣␣␣␣␣"},
    {"DoubleSmall", {1.0e-5}, "␣␣1.000000000000000E-005"},
    {"DoubleLarge", {1.0e15}, "␣␣1.000000000000000E+015"},
    {"DoubleZero", {0.0}, "␣␣0.000000000000000E+000"},
    {"DoubleNegativeZero", {-0.0}, "␣␣0.000000000000000E+000"},
    {"DoubleTwoThirds", {2.0 / 3.0}, "␣␣0.666666666666667␣␣␣␣␣"},
    {"ThreeDoubles", {100.0, 0.5, -0.25},
     "␣␣␣100.000000000000␣␣␣␣␣␣␣0.500000000000000␣␣␣␣␣␣-0.250000000000000␣␣␣␣␣"},
    {"SingleThree", {3.0f}, "␣␣␣3.000000␣␣␣␣"},
    {"SingleSmall", {1.0e-5f}, "␣␣9.9999997E-06"},
    {"SingleEightDigits", {12345678.0f}, "␣␣1.2345678E+07"},
    {"SingleSevenDigits", {1234567.0f}, "␣␣␣1234567.␣␣␣␣"},
    {"SingleZero", {0.0f}, "␣␣0.0000000E+00"},
    {"Integer32", {std::int32_t{3059}}, "␣␣␣␣␣␣␣␣3059"},
    {"Integer16", {std::int16_t{1}}, "␣␣␣␣␣␣1"},
    {"TextsAndIntegers",
     {std::string("current Jmax = "), std::int32_t{3}, std::string(" : nmax = "), std::int32_t{15}},
     "␣current␣Jmax␣=␣␣␣␣␣␣␣␣␣␣␣␣3␣␣:␣nmax␣=␣␣␣␣␣␣␣␣␣␣␣15"},
    {"DumpHeader", {std::string(" j = "), std::int16_t{1}, std::string("  -"), std::int16_t{4}},
     "␣␣j␣=␣␣␣␣␣␣␣1␣␣␣-␣␣␣␣␣␣4"},
    {"SingleBlank", {std::string(" ")}, "␣␣"},
    {"NoItem", {}, "␣"},
    // Beyond the list above: texts follow each other without a blank, a text
    // after a number gets one, a single in the middle of a line, a
    // parameter-report line and a carry into the next power of ten.
    {"TextAfterText", {std::string("ab"), std::string("cd")}, "␣abcd"},
    {"TextAfterNumber", {std::int16_t{5}, std::string("x")}, "␣␣␣␣␣␣5␣x"},
    {"SingleInLine",
     {std::string("beta hbar omega_c = "), 3.0f, std::string("(Low temperature regime)")},
     "␣beta␣hbar␣omega_c␣=␣␣␣␣3.000000␣␣␣␣␣(Low␣temperature␣regime)"},
    {"HalfBetaHbarGamma", {std::string("beta*habr*gamma/2 ="), 0.15000000000000002},
     "␣beta*habr*gamma/2␣=␣␣0.150000000000000␣␣␣␣␣"},
    {"CarryIntoNextDecade", {9.999999999999998}, "␣␣␣10.0000000000000␣␣␣␣␣"},
};

INSTANTIATE_TEST_SUITE_P(Items, FreeFormRecord, ::testing::ValuesIn(free_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The value is written as a difference because 2147483648 does not fit a 32-bit int, so its
// negation would have a wider type.
TEST(FreeFormRecord, MostNegativeIntegerIsTwelveColumns) {
  // "-2147483648" is 11 characters: one leading blank in the I12 field.
  EXPECT_EQ(free_form({std::int32_t{-2147483647 - 1}})[0], " -2147483648");
}

// ---------------------------------------------------------------------------
// The 80-column line limit

TEST(FreeFormLineLimit, NumberThatDoesNotFitStartsANewLine) {
  // Three doubles take 72 columns; a fourth (24) does not fit into 80.
  const auto records = free_form({1.0, 2.0, 3.0, 4.0});
  ASSERT_EQ(records.size(), 2u);
  // The finished line ends with its last field and is not padded to 80 columns.
  EXPECT_EQ(records[0].size(), 72u);
  EXPECT_EQ(records[1], blanks("␣␣␣4.00000000000000␣␣␣␣␣"));
}

TEST(FreeFormLineLimit, FieldEndingInColumnEightyStaysOnTheLine) {
  // 56 + 24 = 80, so the double just fits. The 7 columns of the next integer would end in column
  // 87, and it opens a new line.
  const std::string text(55, 'a');  // with its leading blank: 56 columns
  auto records = free_form({text, 1.0});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].size(), 80u);
  records = free_form({text, 1.0, std::int16_t{7}});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].size(), 80u);
  EXPECT_EQ(records[1], "      7");
}

TEST(FreeFormLineLimit, NewLineBeginsInLineStartState) {
  // A text first on the continued line gets its leading blank again.
  const auto records = free_form({1.0, 2.0, 3.0, 4.0, std::string("x")});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], blanks("␣␣␣4.00000000000000␣␣␣␣␣␣x"));
}

// The sink sees a line as soon as the next item is found not to fit. After three doubles the 72
// columns are still held back, the fourth pushes them out, and finish delivers the rest.
TEST(FreeFormLineLimit, CompletedLineIsDeliveredBeforeFinish) {
  std::vector<std::string> out;
  free_form_record r([&](std::string_view rec) { out.emplace_back(rec); });
  r.append(1.0).append(2.0).append(3.0);
  EXPECT_TRUE(out.empty());
  r.append(4.0);
  EXPECT_EQ(out.size(), 1u);
  r.finish();
  EXPECT_EQ(out.size(), 2u);
}

// With its separating blank the text needs 11 columns, and 72 + 11 = 83 is beyond 80. It moves as
// a whole instead of being split at the limit.
TEST(FreeFormLineLimit, TextThatDoesNotFitMovesToANewLine) {
  const auto records = free_form({1.0, 2.0, 3.0, std::string("0123456789")});
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].size(), 72u);
  EXPECT_EQ(records[1], " 0123456789");
}

// One builder serves several records. The finish in the middle has no items and still gives a line
// with one blank, and "b" gets the leading blank of a new line.
TEST(FreeFormRecord, FinishStartsAFreshRecord) {
  std::vector<std::string> out;
  free_form_record r([&](std::string_view rec) { out.emplace_back(rec); });
  r.append("a").finish();
  r.finish();
  r.append("b").finish();
  EXPECT_EQ(out, (std::vector<std::string>{" a", " ", " b"}));
}

// ---------------------------------------------------------------------------
// Fixed-format fields

struct field_case {
  // Without the parentheses, which the test adds to make a field list of one entry.
  const char* descriptor;
  item value;
  std::string shown;
};

// The descriptor and the expected text identify a failing case, since these cases have no names.
void PrintTo(const field_case& c, std::ostream* os) { *os << c.descriptor << " -> \"" << c.shown << '"'; }

class FixedFormatField : public ::testing::TestWithParam<field_case> {};

TEST_P(FixedFormatField, Renders) {
  const field_case& c = GetParam();
  const auto res = fixed(std::string("(") + c.descriptor + ")", {c.value});
  ASSERT_EQ(res.records.size(), 1u);
  const std::string expected = blanks(c.shown);
  EXPECT_EQ(res.records[0], expected);
  // The flag is expected to be false exactly when the shown text consists of asterisks alone, so
  // the table needs no column for it.
  EXPECT_EQ(res.fitted, expected.find_first_not_of('*') != std::string::npos);
}

// A field that is too narrow first gives up the zero before the point: -0.5 in F7.5 becomes
// -.50000. If that is not enough it turns into asterisks, as 1234.5 in F9.5, which needs 10
// columns. A negative value that rounds to zero loses its sign. An exponent of three digits takes
// the place of the letter E: 1.0e100 is 0.1 times 10^101 and ends in +101. Texts stand at the
// right of a wide field and keep their first characters in a narrow one.
const field_case field_cases[] = {
    {"F9.5", 0.25, "␣␣0.25000"},
    {"F9.5", -0.00001, "␣-0.00001"},
    {"F9.5", -0.000004, "␣␣0.00000"},
    {"F9.5", 1234.5, "*********"},
    {"F9.5", 0.5, "␣␣0.50000"},
    {"F9.1", 0.25, "␣␣␣␣␣␣0.2"},
    {"F9.1", 0.75, "␣␣␣␣␣␣0.8"},
    {"F9.1", 100.00000000000001, "␣␣␣␣100.0"},
    {"F12.6", 0.123456, "␣␣␣␣0.123456"},
    {"F12.6", -0.5, "␣␣␣-0.500000"},
    {"F8.4", 0.1234568f, "␣␣0.1235"},
    {"F8.4", -123.4567f, "********"},
    {"F7.5", -0.5, "-.50000"},
    {"E13.6", 1.0, "␣0.100000E+01"},
    {"E13.6", 0.0, "␣0.000000E+00"},
    {"E13.6", 0.5, "␣0.500000E+00"},
    {"E13.6", -0.5, "-0.500000E+00"},
    {"E13.6", 123.456, "␣0.123456E+03"},
    {"E13.6", -1.0e-7, "-0.100000E-06"},
    {"E13.6", 1.0e100, "␣0.100000+101"},
    {"E13.6", -1.0e-100, "-0.100000E-99"},
    {"I4", std::int32_t{3059}, "3059"},
    {"I4", std::int32_t{12345}, "****"},
    {"I4", std::int32_t{1}, "␣␣␣1"},
    {"I4", std::int32_t{-5}, "␣␣-5"},
    {"I2", std::int32_t{123}, "**"},
    // Further cases: the carry of the exponent form, negative zero, ties
    // to even at two digits, no free column for the zero, the exponent
    // limits of double precision, a denormal single, 16-bit integers, the
    // text field and the non-finite values.
    {"E13.6", 0.99999995, "␣0.100000E+01"},
    {"E13.6", -0.0, "␣0.000000E+00"},
    {"E12.6", -0.5, "-.500000E+00"},
    {"E12.6", 0.5, "0.500000E+00"},
    {"E11.6", -0.5, "***********"},
    {"E13.6", 1.0e-300, "␣0.100000-299"},
    {"E13.6", 4.9406564584124654e-324, "␣0.494066-323"},
    {"F9.5", -0.0, "␣␣0.00000"},
    {"F9.2", 0.125, "␣␣␣␣␣0.12"},
    {"F9.2", 0.375, "␣␣␣␣␣0.38"},
    {"F6.5", 0.5, ".50000"},
    {"F5.0", 2.5, "␣␣␣2."},
    {"F5.0", 0.4, "␣␣␣0."},
    {"F8.4", 1.0e-45f, "␣␣0.0000"},
    {"E13.6", 1.0e-45f, "␣0.140130E-44"},
    {"I4", std::int16_t{-123}, "-123"},
    {"I3", std::int16_t{-123}, "***"},
    {"A5", std::string("P(1, "), "P(1,␣"},
    {"A4", std::string("ab"), "␣␣ab"},
    {"A2", std::string("abc"), "ab"},
    {"F9.5", std::numeric_limits<double>::quiet_NaN(), "␣␣␣␣␣␣NaN"},
    {"F9.5", -std::numeric_limits<double>::infinity(), "-Infinity"},
    {"F8.5", -std::numeric_limits<double>::infinity(), "␣␣␣␣-Inf"},
    {"F3.1", std::numeric_limits<double>::infinity(), "Inf"},
    {"F2.1", std::numeric_limits<double>::infinity(), "**"},
};

// No name function is passed: descriptors repeat and contain dots, which test names may not hold,
// so gtest numbers the cases.
INSTANTIATE_TEST_SUITE_P(Fields, FixedFormatField, ::testing::ValuesIn(field_cases));

#if defined(__x86_64__)
// The run reads denormal operands as zero and flushes denormal results; a
// denormal must still be shown from its exact value.
TEST(DenormalsAsZero, DenormalsAreShownExactly) {
  // The control register belongs to the thread, so it is put back before the checks and the later
  // tests run in the usual mode.
  const unsigned saved = _mm_getcsr();
  // From here to the restoring call the processor treats denormal operands as zero. The formatting
  // therefore cannot rely on ordinary arithmetic or comparisons with these values.
  _mm_setcsr(saved | textout::flush_to_zero_bits);
  const auto single = fixed("(E13.6)", {1.0e-45f});
  const auto dbl = fixed("(E13.6)", {4.9406564584124654e-324});
  const auto negative = fixed("(E13.6)", {-1.0e-40f});
  const auto free_single = free_form({1.0e-45f});
  const auto free_double = free_form({-2.2250738585072009e-308});
  const auto fixed_double = fixed("(F9.5)", {-4.9406564584124654e-324});
  // Read before the mode is put back, otherwise the comparison would see the value set by the test
  // itself. The register also holds the sticky exception flags, so formatting must leave those
  // unchanged as well.
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(after, saved | textout::flush_to_zero_bits);  // the caller's mode is left as it was
  EXPECT_EQ(single.records.at(0), " 0.140130E-44");
  EXPECT_EQ(dbl.records.at(0), " 0.494066-323");
  // Single denormals are about 1.4e-45 apart, so the value nearest to 1.0e-40 is slightly smaller
  // and shows as 0.999995E-40.
  EXPECT_EQ(negative.records.at(0), "-0.999995E-40");
  EXPECT_EQ(free_single.at(0), "  1.4012985E-45");
  EXPECT_EQ(free_double.at(0), " -2.225073858507201E-308");
  EXPECT_EQ(fixed_double.records.at(0), "  0.00000");
}
#endif

// The functions for a single field follow the same rules as the records, including the dropped
// zero. The smallest 32-bit integer has 11 characters, so it fills a width of 11 and overflows a
// width of 10.
TEST(SingleFields, AgreeWithTheRecordLayout) {
  EXPECT_EQ(textout::format_fixed(-0.5, 7, 5), "-.50000");
  EXPECT_EQ(textout::format_exponent(-1.0e-100, 13, 6), "-0.100000E-99");
  EXPECT_EQ(textout::format_integer(-2147483648LL, 11), "-2147483648");
  EXPECT_EQ(textout::format_integer(-2147483648LL, 10), "**********");
}

// ---------------------------------------------------------------------------
// The field lists of the program with realistic items

struct list_case {
  const char* name;
  const char* layout;
  // The types matter as much as the values: a complex item uses up two number fields, and an
  // integer is refused by an F field.
  std::vector<item> items;
  std::string record;
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.name; }

class ProgramFieldList : public ::testing::TestWithParam<list_case> {};

// Realistic items must fit their fields, so the flag is checked along with the text.
TEST_P(ProgramFieldList, LaysOutOneRecord) {
  const list_case& c = GetParam();
  const auto res = fixed(c.layout, c.items);
  ASSERT_EQ(res.records.size(), 1u);
  EXPECT_EQ(res.records[0], blanks(c.record));
  EXPECT_TRUE(res.fitted);
}

constexpr double sigma_cc = 0.0004313851935840929;

// The lists provide more repeats than the items use, such as 36 for the four numbers of a matrix
// row, and the record ends after the last item. In the equilibrium line the 1X falls between the
// two parts of the complex item, so its blank and the blank inside the E13.6 field give two. A
// small negative part such as -1.0e-7 appears in F12.6 as zero without a sign.
const list_case list_cases[] = {
    {"MatrixRowOfSigma", "(36(F8.4))",
     {static_cast<float>(-sigma_cc), static_cast<float>(0.0012941555807522787),
      static_cast<float>(-0.0008627703871681858), static_cast<float>(sigma_cc)},
     "␣-0.0004␣␣0.0013␣-0.0009␣␣0.0004"},
    {"MatrixRowOfPhi", "(36(F8.4))", {-1.0f, 1.0f, 0.0f, 1.0f}, "␣-1.0000␣␣1.0000␣␣0.0000␣␣1.0000"},
    {"InitialPopulations", "(F9.1, 8(F9.5))", {0.0, 0.04742587317756678, 0.9525741268224333},
     "␣␣␣␣␣␣0.0␣␣0.04743␣␣0.95257"},
    {"LastPopulations", "(F9.1, 8(F9.5))", {1400.0, 0.2, 0.8}, "␣␣␣1400.0␣␣0.20000␣␣0.80000"},
    {"EquilibriumLine", "(A5, I4, A4, E13.6, A8, I4, A4, E13.6, 1X, E13.6)",
     {std::string("P(1, "), std::int16_t{3059}, std::string(") = "), 0.04742587317756678,
      std::string(" : P(2, "), std::int16_t{3059}, std::string(") = "),
      std::complex<double>(-1.2345678e-4, 0.0)},
     "P(1,␣3059)␣=␣␣0.474259E-01␣:␣P(2,␣3059)␣=␣-0.123457E-03␣␣0.000000E+00"},
    {"EquilibriumLineFirstElement", "(A5, I4, A4, E13.6, A8, I4, A4, E13.6, 1X, E13.6)",
     {std::string("P(1, "), std::int16_t{0}, std::string(") = "), 0.5, std::string(" : P(2, "),
      std::int16_t{0}, std::string(") = "), std::complex<double>(0.0, -0.25)},
     "P(1,␣␣␣␣0)␣=␣␣0.500000E+00␣:␣P(2,␣␣␣␣0)␣=␣␣0.000000E+00␣-0.250000E+00"},
    {"DecaySample", "(1(F9.1), 2(F12.6))", {1.0, std::complex<double>(0.5, -0.123456)},
     "␣␣␣␣␣␣1.0␣␣␣␣0.500000␣␣␣-0.123456"},
    {"LastDecaySample", "(1(F9.1), 2(F12.6))", {512.0, std::complex<double>(-1.0e-7, 2.5e-7)},
     "␣␣␣␣512.0␣␣␣␣0.000000␣␣␣␣0.000000"},
};

INSTANTIATE_TEST_SUITE_P(Lists, ProgramFieldList, ::testing::ValuesIn(list_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lengths are sums of field widths: 4 x 8 = 32, 9 + 2 x 9 = 27 and 9 + 2 x 12 = 33. The
// equilibrium line has 5 + 4 + 4 + 13 + 8 + 4 + 4 + 13 + 1 + 13 = 69 columns, the length
// read_eq_dat also demands once the line end is removed.
TEST(ProgramFieldList, RecordLengths) {
  EXPECT_EQ(fixed("(36(F8.4))", {1.0f, 2.0f, 3.0f, 4.0f}).records.at(0).size(), 32u);
  EXPECT_EQ(fixed("(F9.1, 8(F9.5))", {1.0, 2.0, 3.0}).records.at(0).size(), 27u);
  EXPECT_EQ(fixed("(A5, I4, A4, E13.6, A8, I4, A4, E13.6, 1X, E13.6)",
                  {std::string("P(1, "), std::int16_t{1}, std::string(") = "), 1.0, std::string(" : P(2, "),
                   std::int16_t{1}, std::string(") = "), std::complex<double>(1.0, 1.0)})
                .records.at(0)
                .size(),
            69u);
  EXPECT_EQ(fixed("(1(F9.1), 2(F12.6))", {1.0, std::complex<double>(1.0, 1.0)}).records.at(0).size(), 33u);
}

// ---------------------------------------------------------------------------
// End of items and reversion

struct reversion_case {
  const char* name;
  const char* layout;
  std::vector<item> items;
  // One entry per expected record, so the number of records is checked together with their texts.
  std::vector<std::string> records;
};

void PrintTo(const reversion_case& c, std::ostream* os) { *os << c.name; }

class FieldListProcessing : public ::testing::TestWithParam<reversion_case> {};

// Does not look at the flag of the result: these cases are about where a record ends and where the
// next one resumes.
TEST_P(FieldListProcessing, EndsAndResumes) {
  const reversion_case& c = GetParam();
  std::vector<std::string> expected;
  for (const auto& r : c.records) expected.push_back(blanks(r));
  EXPECT_EQ(fixed(c.layout, c.items).records, expected);
}

// Both ends are included; the items are 32-bit integers.
std::vector<item> integers(int from, int to) {
  std::vector<item> v;
  for (int i = from; i <= to; ++i) v.emplace_back(std::int32_t{i});
  return v;
}

// When items remain at the closing parenthesis, the record is delivered and the list resumes at
// its last top-level group, with that group's repeat count. In the nested case the items 1 to 7
// fill I2 and two rounds of the outer group, and 8 and 9 then go to I3 and I1 of a new round. No
// items at all give one empty record, not the single blank of a free-form one.
const reversion_case reversion_cases[] = {
    // Twelve items for F9.1, 8(F9.5): the second record resumes at the group,
    // not at F9.1.
    {"ResumesAtTheGroup", "(F9.1, 8(F9.5))",
     {1.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.25, 0.5, 0.75},
     {"␣␣␣␣␣␣1.0␣␣0.10000␣␣0.20000␣␣0.30000␣␣0.40000␣␣0.50000␣␣0.60000␣␣0.70000␣␣0.80000",
      "␣␣0.25000␣␣0.50000␣␣0.75000"}},
    // The last of two top-level groups is where a further record starts.
    {"ResumesAtTheLastGroup", "(1(F9.1), 2(F12.6))", {1.0, 0.5, -0.5, 0.25, 0.75},
     {"␣␣␣␣␣␣1.0␣␣␣␣0.500000␣␣␣-0.500000", "␣␣␣␣0.250000␣␣␣␣0.750000"}},
    // A nested group is not a resumption point: the enclosing one is.
    {"ResumesAtTheOuterGroup", "(I2, 2(I3, 2(I1)))", integers(1, 9),
     {"␣1␣␣234␣␣567", "␣␣89"}},
    // Without a group the list starts again from its beginning.
    {"RestartsWithoutAGroup", "(A1, I3)",
     {std::string("a"), std::int32_t{1}, std::string("b"), std::int32_t{2}, std::string("c")},
     {"a␣␣1", "b␣␣2", "c"}},
    // Items used up exactly at the closing parenthesis: one record only.
    {"ExactlyUsedUp", "(I2, I2)", integers(1, 2), {"␣1␣2"}},
    // Blank columns before a field that gets no item are not part of it.
    {"TrailingBlankColumnsNotWritten", "(I2, 3X, I2)", integers(1, 1), {"␣1"}},
    {"BlankColumnsBetweenFields", "(I2, 3X, I2)", integers(1, 2), {"␣1␣␣␣␣2"}},
    {"NoItems", "(F9.1, 8(F9.5))", {}, {""}},
};

INSTANTIATE_TEST_SUITE_P(Lists, FieldListProcessing, ::testing::ValuesIn(reversion_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// finish also returns the list to its very beginning, not to the group used for reversion: 2.0 is
// shown by F9.1 again.
TEST(FieldListProcessing, LayoutIsReusable) {
  const field_list layout("(F9.1, 8(F9.5))");
  std::vector<std::string> out;
  fixed_format_record r([&](std::string_view rec) { out.emplace_back(rec); }, layout);
  r.append(1.0).append(0.5).finish();
  r.append(2.0).finish();
  EXPECT_EQ(out, (std::vector<std::string>{"      1.0  0.50000", "      2.0"}));
}

// The strings cover missing parentheses, missing or zero counts and widths, a missing or trailing
// comma, an unknown letter and unbalanced parentheses. The constructor itself must end the
// process, before an item is appended.
TEST(FieldListProcessingDeathTest, MalformedListIsAProgramFault) {
  for (const char* bad : {"F9.1", "(F9)", "(E9.0)", "(I0)", "(0X)", "(2 F9.1)", "(F9.1,)", "(Q3)",
                          "((I2)", "(I2))"}) {
    EXPECT_DEATH(field_list{bad}, "invalid field list") << bad;
  }
}

TEST(FieldListProcessingDeathTest, ItemOfTheWrongKindIsAProgramFault) {
  EXPECT_DEATH(fixed("(I4)", {1.0}), "cannot be shown by the I field");
  EXPECT_DEATH(fixed("(F9.1)", {std::int32_t{1}}), "cannot be shown by the F field");
  EXPECT_DEATH(fixed("(A4)", {1.0}), "cannot be shown by the A field");
}

// The first integer uses I2, and the second goes back to the group, which has blank columns only.
// Repeating the group could not place the item, so processing has to stop with a message.
TEST(FieldListProcessingDeathTest, ListThatTakesNoItemIsAProgramFault) {
  EXPECT_DEATH(fixed("(I2, 2(3X))", integers(1, 2)), "takes no item");
}

// ---------------------------------------------------------------------------
// A number that does not fit: asterisks, the run goes on, and a diagnostic
// on the error stream after the record.

class ConversionError : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart. The tests use full paths,
  // so the working directory stays as it is.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("textout_conv_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    textout::start_output();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // As the contents are compared byte for byte, binary mode keeps the CR LF line ends visible.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir_;
};

TEST_F(ConversionError, DiagnosticNamesUnitAndFile) {
  const auto file = dir_ / "rho11_0.dat";
  const auto err = dir_ / "stderr.txt";
  // The full path is passed and is expected again in the diagnostic, which shows the name as it
  // was given to open_file.
  textout::open_file(55, file.string());

  // The error stream goes to a file for the duration of the record.
  const int saved = ::dup(STDERR_FILENO);
  // Opened before the redirection, so that a failure here is still reported on the real error
  // stream.
  const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  bool fitted;
  {
    fixed_format_record r(55, field_list("(F9.1, 8(F9.5))"));
    // 1234.5 needs 10 columns in F9.5 and becomes nine asterisks, but the 0.5 after it is still
    // laid out. The overflow comes back as the result of finish and does not end the process.
    fitted = r.append(100.0).append(1234.5).append(0.5).finish();
  }
  // A second record that fits shows that the unit stays usable, and that the earlier overflow does
  // not cause another diagnostic.
  fixed_format_record(55, field_list("(F9.1, 8(F9.5))")).append(200.0).append(0.25).finish();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Closed only after the error stream is back, and before the file is read.
  textout::close_file(55);

  EXPECT_FALSE(fitted);
  EXPECT_EQ(read(file), "    100.0*********  0.50000\r\n    200.0  0.25000\r\n");
  // The comparison covers the whole stream, so one diagnostic line is expected for the two
  // records.
  EXPECT_EQ(read(err), "two_level_heom: output conversion error, unit 55, file " + file.string() + "\r\n");
}

// The flag covers the whole record: the asterisks stand in the second field, and the number that
// fits after them does not set it back.
TEST(ConversionErrorSink, FieldOverflowIsReportedByFinish) {
  const auto res = fixed("(A5, I4, A4, E13.6)", {std::string("P(1, "), std::int16_t{12345},
                                                  std::string(") = "), 1.0});
  ASSERT_EQ(res.records.size(), 1u);
  EXPECT_EQ(res.records[0], "P(1, ****) =  0.100000E+01");
  EXPECT_FALSE(res.fitted);
}

}  // namespace
