// Parameter report, size advice and operator dumps, character for character.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/console_capture.hpp"
#include "tests/support/golden_files.hpp"
#include "hierarchy/hierarchy.hpp"
#include "model/setup.hpp"

namespace {

using test_support::console_capture;

// The program's console up to the end of its set-up: every record up to and
// including the count of terminators, the last record of the hierarchy.
std::string golden_setup_console() {
  const std::string console = test_support::golden_text("console.txt");
  const std::size_t last = console.find("number of terminators");
  if (last == std::string::npos) throw std::runtime_error("console.txt: no count of terminators");
  return console.substr(0, console.find("\r\n", last) + 2);
}

TEST(ParameterReport, StartUpWritesReportAdviceDumpsAndCounts) {
  console_capture capture;
  model::model_data model;
  const std::int32_t n_total = hierarchy::count_hierarchy(model.params.Jmax, model.params.nmax);
  model::setup_model(model, n_total);
  const hierarchy::hierarchy_table table = hierarchy::build_hierarchy(model.params, n_total);

  EXPECT_EQ(capture.console(), golden_setup_console());
  // output.txt holds the thirteen report records and nothing else.
  EXPECT_EQ(capture.file("output.txt"), test_support::golden_text("output.txt"));
}

struct size_case {
  std::int32_t Jmax;
  std::int32_t nmax;
  const char* expected;
};

const size_case size_cases[] = {
    {5, 5,  // equal: no warning; nmax >= 5 advises 2
     " Hierarchy seize check (rough estimation)\r\n"
     " current Jmax =            5  : nmax =            5\r\n"
     " beta hbar omega_c =    3.000000     (Low temperature regime)\r\n"
     " current Jmax =            5  :  recommended Jmax value >=            1\r\n"
     " current nmax =            5  :  recommended nmax value >=            2\r\n"
     " \r\n"},
    {6, 5,  // nmax one below Jmax: warning
     " Hierarchy seize check (rough estimation)\r\n"
     " current Jmax =            6  : nmax =            5\r\n"
     " nmax should be larger than jmax \r\n"
     " beta hbar omega_c =    3.000000     (Low temperature regime)\r\n"
     " current Jmax =            6  :  recommended Jmax value >=            1\r\n"
     " current nmax =            5  :  recommended nmax value >=            2\r\n"
     " \r\n"},
    {3, 2,  // warning and a shallow hierarchy
     " Hierarchy seize check (rough estimation)\r\n"
     " current Jmax =            3  : nmax =            2\r\n"
     " nmax should be larger than jmax \r\n"
     " beta hbar omega_c =    3.000000     (Low temperature regime)\r\n"
     " current Jmax =            3  :  recommended Jmax value >=            1\r\n"
     " current nmax =            2  :  recommended nmax value >=            5\r\n"
     " \r\n"},
    {0, 4,  // nmax just below 5
     " Hierarchy seize check (rough estimation)\r\n"
     " current Jmax =            0  : nmax =            4\r\n"
     " beta hbar omega_c =    3.000000     (Low temperature regime)\r\n"
     " current Jmax =            0  :  recommended Jmax value >=            1\r\n"
     " current nmax =            4  :  recommended nmax value >=            5\r\n"
     " \r\n"},
};

TEST(SizeCheck, WarnsAndAdvisesByJmaxAndNmax) {
  for (const size_case& c : size_cases) {
    console_capture capture;
    model::model_parameters p;
    p.Jmax = c.Jmax;
    p.nmax = c.nmax;
    model::write_size_check(p);
    EXPECT_EQ(capture.console(), c.expected) << "Jmax " << c.Jmax << ", nmax " << c.nmax;
  }
}

}  // namespace
