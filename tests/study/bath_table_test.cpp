// The study file's [[bath]] tables: their values, scans, round trip through
// a point's parameters.toml, and the messages for bad tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "study/bath_table.hpp"
#include "study/study_file.hpp"

namespace {

using study::parse_study;

const std::string two_baths =
    "[parameters]\n"                      // 1
    "nmax = 4\n"                          // 2
    "beta_hbar = 2.0\n"                   // 3
    "[scan]\n"                            // 4
    "omega_0 = [1.0, 1.1]\n"              // 5 (bath1.lambda in the good case)
    "bath2.ck_real = [0.3]\n"             // 6 (replaced in the bad cases)
    "\n"                                  // 7
    "[[bath]]\n"                          // 8
    "type = \"underdamped\"\n"            // 9
    "coupling = { x = 0.5, z = 0.5 }\n"   // 10
    "lambda = 0.2\n"                      // 11
    "gamma = 0.1\n"                       // 12
    "omega = 1.0\n"                       // 13
    "terms = 2\n"                         // 14
    "decomposition = \"matsubara\"\n"     // 15
    "\n"                                  // 16
    "[[bath]]\n"                          // 17
    "type = \"exponents\"\n"              // 18
    "coupling = { z = 1.0 }\n"            // 19
    "ck_real = [0.1, { re = 0.02, im = 0.01 }]\n"  // 20
    "vk_real = [0.5, { re = 1.0, im = 2.0 }]\n"    // 21
    "ck_imag = [-0.05]\n"                 // 22
    "vk_imag = [0.5]\n";                  // 23

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The file with bath1's lambda and terms scanned instead of set in its table.
std::string scanning_lambda_and_terms() {
  std::string text = replaced(two_baths, "omega_0 = [1.0, 1.1]\n", "bath1.lambda = [0.1, 0.2]\n");
  text = replaced(text, "bath2.ck_real = [0.3]\n", "bath1.terms = [1, 3]\n");
  return replaced(replaced(text, "lambda = 0.2\n", "\n"), "terms = 2\n", "\n");
}

// The documented shape of the tables is read as written, a scanned key takes each value, and
// a point's parameters.toml reads back to the same baths.
TEST(BathTables, ReadScannedAndWrittenBack) {
  const std::string text = scanning_lambda_and_terms();
  const study::study_definition s = parse_study(text, "baths.toml");
  ASSERT_EQ(s.baths.baths.size(), 2u);
  ASSERT_EQ(s.points.size(), 4u);
  EXPECT_EQ(s.axes[1].name, "bath1.terms");
  EXPECT_EQ(s.points[3].baths[0].lambda(), 0.2);
  EXPECT_EQ(s.points[3].baths[0].terms(), 3);
  EXPECT_EQ(s.points[0].baths[0].lambda(), 0.1);
  EXPECT_EQ(s.points[0].baths[0].terms(), 1);
  EXPECT_EQ(s.points[0].baths[1].ck_real()[1], model::complex(0.02, 0.01));
  EXPECT_EQ(s.points[0].baths[0].coupling().x, 0.5);
  EXPECT_EQ(s.points[0].baths[0].coupling().y, 0.0);
  // The program's own bath parameters are not written: they do not apply.
  const std::string toml = study::parameters_toml(s.points[3]);
  const std::string parameters = toml.substr(0, toml.find("[run]"));
  EXPECT_NE(parameters.find("nmax = 4"), std::string::npos) << parameters;
  for (const char* name : {"gamma", "Jmax", "coupling_longitudinal", "coupling_transverse"})
    EXPECT_EQ(parameters.find(name), std::string::npos) << name << " in\n" << parameters;
  // 3 + 2 terms (Re and Im at rate 0.5 are one), nmax 4: C(3 + 5, 5); then 5 + 2 terms.
  EXPECT_EQ(study::elements_of(s.points[0]), 56);
  EXPECT_EQ(study::elements_of(s.points[3]), 120);

  const std::string written = study::parameters_toml(s.points[3]) + "[scan]\nnmax = [4]\n";
  const study::study_definition again = parse_study(
      replaced(written, "nmax = 4\n", ""), "parameters.toml");  // nmax scanned instead of set
  ASSERT_EQ(again.points.size(), 1u);
  EXPECT_EQ(study::parameters_toml(again.points[0]).substr(study::parameters_toml(again.points[0]).find('\n')),
            study::parameters_toml(s.points[3]).substr(study::parameters_toml(s.points[3]).find('\n')));
}

// Every bad table is refused with the file, the line and the key.
TEST(BathTables, BadTablesNameFileLineAndKey) {
  struct bad_case {
    std::string from, to;  // the change to the good file
    std::string message;   // what the message must contain
    std::string from2 = "", to2 = "";  // a second change, where one is not enough
  };
  const std::vector<bad_case> cases = {
      {"type = \"underdamped\"", "type = \"ohmic\"", "baths.toml:9: key 'bath1.type'"},
      {"gamma = 0.1\n", "gamma = 0.1\ncolour = 1\n", "baths.toml:13: key 'bath1.colour': unknown bath key"},
      {"lambda = 0.2", "lambda = -0.2", "baths.toml:11: key 'bath1.lambda': must not be negative"},
      {"gamma = 0.1", "gamma = 0.0", "baths.toml:12: key 'bath1.gamma': must be positive"},
      {"omega = 1.0", "omega = -1.0", "baths.toml:13: key 'bath1.omega': must be positive"},
      {"gamma = 0.1", "gamma = 2.5", "baths.toml:12: key 'bath1.gamma': makes the oscillator overdamped"},
      {"terms = 2", "terms = -1", "baths.toml:14: key 'bath1.terms': must not be negative"},
      {"coupling = { x = 0.5, z = 0.5 }", "coupling = { x = 0.0 }", "baths.toml:10: key 'bath1.coupling': must not be zero"},
      {"coupling = { x = 0.5, z = 0.5 }", "coupling = { w = 1.0 }", "baths.toml:10: key 'bath1.coupling.w'"},
      {"vk_real = [0.5, { re = 1.0, im = 2.0 }]", "vk_real = [0.5, { re = -1.0, im = 2.0 }]",
       "baths.toml:21: key 'bath2.vk_real': every rate needs a positive real part"},
      {"vk_imag = [0.5]", "vk_imag = [0.5, 0.7]", "baths.toml:23: key 'bath2.vk_imag': must have as many entries"},
      {"type = \"exponents\"", "type = \"drude\"", "baths.toml:20: key 'bath2.ck_real': does not belong to a bath of type drude"},
      {"decomposition = \"matsubara\"\n", "correction = true\n", "baths.toml:15: key 'bath1.correction': does not belong"},
      {"lambda = 0.2", "lambda = \"big\"", "baths.toml:11: key 'bath1.lambda': must be a number"},
      {"bath2.ck_real = [0.3]", "bath3.lambda = [0.3]", "baths.toml:6: key 'scan.bath3.lambda': there is no bath 3"},
      {"bath2.ck_real = [0.3]", "bath2.lambda = [0.3]", "baths.toml:6: key 'scan.bath2.lambda': does not belong"},
      {"bath2.ck_real = [0.3]", "bath1.gamma = [0.1, 3.0]", "baths.toml:6: key 'scan.bath1.gamma': makes the oscillator overdamped",
       "gamma = 0.1\n", "\n"},
      // A key set in its table and scanned would be overridden by the scan.
      {"bath2.ck_real = [0.3]", "bath1.gamma = [0.1, 0.3]",
       "baths.toml:6: key 'scan.bath1.gamma': also set by key 'bath1.gamma' on line 12: a bath key is either set in "
       "its [[bath]] table or scanned, not both"},
      {"bath2.ck_real = [0.3]", "bath1 = { omega = [1.0, 1.5] }",
       "baths.toml:6: key 'scan.bath1.omega': also set by key 'bath1.omega' on line 13"},
      // A key left out of its table and not scanned is missing; left out and scanned, it is
      // checked with the scanned value.
      {"lambda = 0.2\n", "\n", "baths.toml:8: key 'bath1.lambda': is missing (point 0)", "bath2.ck_real = [0.3]\n",
       "\n"},
      {"omega = 1.0\n", "\n",
       "baths.toml:12: key 'bath1.gamma': makes the oscillator overdamped (gamma >= 2 omega); describe such a bath "
       "as drude or by its exponents (point 1, with bath1.omega = 0.04)",
       "bath2.ck_real = [0.3]", "bath1.omega = [1.0, 0.04]"},
      {"bath2.ck_real = [0.3]", "gamma = [0.2]", "baths.toml:6: key 'scan.gamma': belongs to the program's bath"},
      {"beta_hbar = 2.0", "beta_hbar = 2.0\nJmax = 2", "baths.toml:4: key 'parameters.Jmax': belongs to the program's bath"},
  };
  for (const bad_case& c : cases) {
    try {
      const std::string text = replaced(two_baths, c.from, c.to);
      parse_study(c.from2.empty() ? text : replaced(text, c.from2, c.to2), "baths.toml");
      ADD_FAILURE() << "accepted: " << c.to;
    } catch (const study::study_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what() << "\n  wanted: " << c.message;
    }
  }
}

}  // namespace

namespace {

// The program's bath written as a [[bath]] table (docs/physics.md: Q =
// D_t sigma_x + (D_l/2) sigma_z, lambda = gamma/2, Jmax Matsubara terms
// with the correction) is model::program_bath term for term; the general
// path of that bath agrees with the program's (evolution tests).
TEST(BathTables, TheProgramsBathAsATable) {
  const study::study_definition s = parse_study(
      "[scan]\nnmax = [15]\n\n[[bath]]\ntype = \"drude\"\ncoupling = { x = 1.0, z = 0.5 }\n"
      "lambda = 0.05\ngamma = 0.1\nterms = 3\ndecomposition = \"matsubara\"\ncorrection = true\n",
      "program_bath.toml");
  ASSERT_EQ(s.points.size(), 1u);
  const model::fixed_parameters program;
  const model::bath_terms from_file = model::bath_exponents(s.points[0].baths.at(0), s.points[0].parameters.beta_hbar);
  const model::bath_terms expected = model::bath_exponents(model::program_bath(program), program.beta_hbar);
  ASSERT_EQ(from_file.exponents.size(), expected.exponents.size());
  for (std::size_t k = 0; k < expected.exponents.size(); ++k) {
    EXPECT_EQ(from_file.exponents[k].nu, expected.exponents[k].nu) << k;
    EXPECT_EQ(from_file.exponents[k].c_real, expected.exponents[k].c_real) << k;
    EXPECT_EQ(from_file.exponents[k].c_imag, expected.exponents[k].c_imag) << k;
  }
  EXPECT_EQ(from_file.correction, expected.correction);
  EXPECT_EQ(from_file.coupling.x, expected.coupling.x);
  EXPECT_EQ(from_file.coupling.z, expected.coupling.z);
  EXPECT_EQ(study::elements_of(s.points[0]), 3060);  // the program's hierarchy
}

}  // namespace
