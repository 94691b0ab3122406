// The program's run with the error-controlled integrator at tolerance 1e-8
// (adaptive_run, in HEOM_ADAPTIVE_RUN_DIR) against the golden files of the
// fixed-step run:
//   rho11_0.dat, FID.dat  every printed value equal, or one unit off in its
//                         last printed digit; the time columns equal
//   eq.dat                every value within one unit of its sixth digit or
//                         within 1e-8, whichever is larger
//   rho12_0.dat, fft_FID.dat  the free-form values within 1e-6 of the
//                         largest magnitude in their column; the time and
//                         frequency columns equal
//   output.txt            the same bytes (the report knows no integrator)
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/golden_files.hpp"

namespace {

std::string run_text(const std::string& name) {
  const std::string path = std::string(HEOM_ADAPTIVE_RUN_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path + " (the test adaptive_program_run writes it)");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

// The printed value as an integer count of units of its last digit.
long long units(const std::string& field) {
  std::string digits;
  for (const char c : field)
    if (c != '.') digits += c;
  return std::stoll(digits);
}

// Fixed-format files: the same records, the first column equal, the others
// at most one unit of their last digit apart.
void expect_last_digit(const std::string& name) {
  const auto run = lines_of(run_text(name));
  const auto golden = lines_of(test_support::golden_text(name));
  ASSERT_EQ(run.size(), golden.size()) << name;
  int off_by_one = 0;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto a = fields_of(run[i]);
    const auto b = fields_of(golden[i]);
    ASSERT_EQ(a.size(), b.size()) << name << " line " << i + 1;
    ASSERT_EQ(a[0], b[0]) << name << " line " << i + 1;
    for (std::size_t c = 1; c < a.size(); ++c) {
      ASSERT_EQ(a[c].size(), b[c].size()) << name << " line " << i + 1;
      const long long d = std::llabs(units(a[c]) - units(b[c]));
      EXPECT_LE(d, 1) << name << " line " << i + 1 << ": " << a[c] << " against " << b[c];
      off_by_one += d == 1;
    }
  }
  std::cout << name << ": " << off_by_one << " values one unit off in the last digit\n";
}

TEST(AdaptiveAccuracy, FixedFormatFilesMatchToTheLastDigit) {
  expect_last_digit("rho11_0.dat");
  expect_last_digit("FID.dat");
}

TEST(AdaptiveAccuracy, EquilibriumWithinOneUnitOfTheSixthDigitOr1e8) {
  const auto golden = test_support::read_eq_dat();
  const auto run_lines = lines_of(run_text("eq.dat"));
  std::size_t next = 0;
  double worst = 0;  // deviation over what is allowed
  for (const std::string& line : run_lines) {
    if (line.rfind("P(1,", 0) != 0) continue;
    ASSERT_LT(next, golden.size());
    const auto& g = golden[next++];
    const std::string text[3] = {line.substr(13, 13), line.substr(42, 13), line.substr(56, 13)};
    for (int q = 0; q < 3; ++q) {
      // One unit of the sixth digit of 0.dddddd E+xx.
      const int exponent = std::stoi(g.text[q].substr(10));
      const double unit = std::pow(10.0, exponent - 6);
      const double allowed = std::max(unit, 1e-8) * (1 + 1e-12);
      const double deviation = std::abs(std::stod(text[q]) - g.value[q]);
      worst = std::max(worst, deviation / allowed);
      EXPECT_LE(deviation, allowed) << "element " << g.element << ": " << text[q] << " against "
                                    << g.text[q];
    }
  }
  EXPECT_EQ(next, golden.size());
  std::cout << "eq.dat: largest deviation " << worst << " of what is allowed\n";
}

// Free-form files: column c of every record within fraction[c] of the
// largest magnitude of the golden column (0: equal characters).
void expect_columns(const std::string& name, const std::vector<double>& fraction) {
  const auto run = lines_of(run_text(name));
  const auto golden = lines_of(test_support::golden_text(name));
  ASSERT_EQ(run.size(), golden.size()) << name;
  std::vector<double> largest(fraction.size(), 0.0), deviation(fraction.size(), 0.0);
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto b = fields_of(golden[i]);
    ASSERT_EQ(b.size(), fraction.size()) << name;
    for (std::size_t c = 0; c < b.size(); ++c) largest[c] = std::max(largest[c], std::abs(std::stod(b[c])));
  }
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto a = fields_of(run[i]);
    const auto b = fields_of(golden[i]);
    ASSERT_EQ(a.size(), b.size()) << name << " line " << i + 1;
    for (std::size_t c = 0; c < b.size(); ++c) {
      if (fraction[c] == 0) {
        EXPECT_EQ(a[c], b[c]) << name << " line " << i + 1;
        continue;
      }
      const double d = std::abs(std::stod(a[c]) - std::stod(b[c]));
      deviation[c] = std::max(deviation[c], d);
      EXPECT_LE(d, fraction[c] * largest[c]) << name << " line " << i + 1 << " column " << c + 1;
    }
  }
  for (std::size_t c = 0; c < fraction.size(); ++c)
    if (fraction[c] != 0)
      std::cout << name << " column " << c + 1 << ": largest deviation " << deviation[c] << ", "
                << deviation[c] / largest[c] << " of the column's largest magnitude\n";
}

// Im rho12 of the relaxation peaks at 5.4e-5 among the samples (the
// coherence relaxes to a real value), so its share, 5.4e-11, is far below
// the tolerance: the integrator meets it because it holds each entry of the
// reduced density matrix to the tolerance relative to the entry itself.
TEST(AdaptiveAccuracy, FreeFormColumnsWithinTheirShareOfTheLargestValue) {
  expect_columns("rho12_0.dat", {0, 1e-6, 1e-6});
  expect_columns("fft_FID.dat", {0, 1e-6});
}

TEST(AdaptiveAccuracy, ReportUnchanged) {
  EXPECT_EQ(run_text("output.txt"), test_support::golden_text("output.txt"));
}

}  // namespace
