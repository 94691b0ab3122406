// The [system] table and its N-level [[bath]] tables: good descriptions and
// what they hold in the code's units, and the refused ones with their line,
// key and message.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "model/units.hpp"
#include "study/study_model.hpp"
#include "study/system_table.hpp"

namespace {

using model::square_matrix;
using complex = std::complex<double>;

// Parses the text under the name "system.toml" and hands it to read_system_table with that same
// name. The refusal tests rely on it: the messages they expect begin with "system.toml:" and a
// line counted from 1 within the text.
study::system_description read(const std::string& text) {
  const std::string path = "system.toml";
  return study::read_system_table(path, toml::parse(text, path));
}

// The largest modulus of the entrywise differences, so a bound on the result bounds the real and
// imaginary parts alike. Equal matrices give exactly 0.0, which the tests ask for where no
// rounding is expected.
double distance(const square_matrix& a, const square_matrix& b) {
  EXPECT_EQ(a.size(), b.size());
  // Matrices of different sizes must not reach the loops, which would index b by the size of a.
  // The huge value also makes the caller's own comparison fail; an ASSERT cannot be used here
  // because the function returns a value.
  if (a.size() != b.size()) return 1e300;
  double d = 0.0;
  for (std::int32_t i = 0; i < a.size(); ++i)
    for (std::int32_t j = 0; j < a.size(); ++j) d = std::max(d, std::abs(a(i, j) - b(i, j)));
  return d;
}

// Lets expected matrices be written as nested braces: a plain number is a real entry and an inner
// pair such as {0.2, 0.1} is the one complex entry 0.2 + 0.1 i.
square_matrix rows(const std::vector<std::vector<complex>>& r) { return square_matrix::from_rows(r); }

// Compares bit for bit, so the expected terms must come from the same arithmetic on the same
// inputs. Couplings are not compared here; the tests check those separately. The ASSERT on the
// sizes keeps the loop in bounds, but it ends only this helper and the calling test goes on.
void expect_same_terms(const model::system_bath& b, const model::bath_terms& t) {
  ASSERT_EQ(b.exponents.size(), t.exponents.size());
  for (std::size_t k = 0; k < t.exponents.size(); ++k) {
    EXPECT_EQ(b.exponents[k].nu, t.exponents[k].nu) << k;
    EXPECT_EQ(b.exponents[k].c_real, t.exponents[k].c_real) << k;
    EXPECT_EQ(b.exponents[k].c_imag, t.exponents[k].c_imag) << k;
  }
  EXPECT_EQ(b.correction, t.correction);
}

// 2 pi c with c in cm/fs, about 1.8837e-4, so 100 cm^-1 is about 0.0188 rad/fs. Energies and rates
// scale with w, products of two energies with w * w.
const double w = 2.0 * 3.14159265358979323846 * 2.99792458e-5;  // rad/fs per cm^-1

// The excitonic dimer in cm^-1 with a dipole: a ground level is added, the
// energies are in rad/fs, beta_hbar in fs; tau_c = 50 fs and gamma = 1/(2 pi c 50 fs)
// give the same bath.
TEST(SystemTable, DimerInWavenumbers) {
  const std::string text =
      "[system]\n"
      "units = \"cm-1\"\n"
      "hamiltonian = [[12410, -87.7], [-87.7, 12530]]\n"
      "temperature = 300\n"
      "initial = { site = 1 }\n"
      "dipole = [1.0, -0.3]\n"
      "[[bath]]\n"
      "type = \"drude\"\n"
      "coupling = \"each site\"\n"
      "lambda = 35\n"
      "tau_c = 50\n"
      "terms = 2\n"
      "decomposition = \"pade\"\n";
  const study::system_description s = read(text);
  EXPECT_EQ(s.units, model::unit_system::wavenumber);
  // Sites are counted as the file gives them, levels as they are propagated: the dipole list puts
  // a ground level in front, so two sites make three levels and site m sits at index m.
  EXPECT_EQ(s.sites, 2);
  EXPECT_TRUE(s.ground_level);
  ASSERT_EQ(s.system.levels(), 3);
  // 1 / (k T) with k in cm^-1 per kelvin: 300 K is about 208.51 cm^-1, times w about 0.03928
  // rad/fs, whose inverse is the 25.46 fs checked below. This value also goes into the exact
  // comparison of the bath terms, so regrouping the factors may change a last bit and fail it.
  const double beta = 1.0 / (w * 0.6950348004 * 300.0);
  EXPECT_NEAR(s.beta_hbar, beta, 1e-15 * beta);
  EXPECT_NEAR(s.beta_hbar, 25.4607, 1e-4);
  // The added ground level has energy zero and no coupling to the sites; the 2 x 2 block of the
  // file moves to indices 1 and 2.
  const square_matrix H = rows({{0.0, 0.0, 0.0}, {0.0, 12410 * w, -87.7 * w}, {0.0, -87.7 * w, 12530 * w}});
  EXPECT_LT(distance(s.system.hamiltonian, H), 1e-15);
  EXPECT_EQ(s.initial, study::initial_kind::site);
  EXPECT_EQ(distance(s.initial_state, rows({{0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}})), 0.0);
  ASSERT_TRUE(s.dipole.has_value());
  // The list [1.0, -0.3] becomes the first row and the first column of the operator: each entry
  // links the ground level with one site, and the sites have no dipole between them.
  EXPECT_EQ(distance(*s.dipole, rows({{0.0, 1.0, -0.3}, {1.0, 0.0, 0.0}, {-0.3, 0.0, 0.0}})), 0.0);
  ASSERT_EQ(s.baths.size(), 1u);
  EXPECT_TRUE(s.baths[0].each_site);
  // One [[bath]] table with "each site" stays one description in s.baths but becomes one bath per
  // site in the system.
  ASSERT_EQ(s.system.baths.size(), 2u);
  EXPECT_EQ(s.baths[0].description.gamma(), 1.0 / 50.0);
  EXPECT_NEAR(s.baths[0].description.lambda(), 35 * w, 1e-16);
  const model::bath_terms terms = model::bath_exponents(
      model::drude_bath({0.0, 0.0, 1.0}, 35 * w, 1.0 / 50.0, 2, model::bath_decomposition::pade), beta);
  // Bath m couples through the projector on its own site, which is at index m + 1 because index 0
  // is the ground level. Both baths must carry the same terms.
  for (int m = 0; m < 2; ++m) {
    square_matrix P(3);
    P(m + 1, m + 1) = 1.0;
    EXPECT_EQ(distance(s.system.baths[m].coupling, P), 0.0) << m;
    expect_same_terms(s.system.baths[m], terms);
  }
  // Lines are kept under dotted keys, with the baths numbered from 1 in the order of the file.
  EXPECT_EQ(s.lines.at("bath1.tau_c"), 11);
  EXPECT_EQ(s.lines.at("system.temperature"), 4);

  // gamma in cm^-1 instead of tau_c: the rate 2 pi c gamma.
  std::string with_gamma = text;
  // Replaces exactly the ten characters of "tau_c = 50", so both the search text and the length
  // must follow if that line of the base text changes.
  with_gamma.replace(with_gamma.find("tau_c = 50"), 10, "gamma = 106.17");
  const study::system_description g = read(with_gamma);
  EXPECT_NEAR(g.baths[0].description.gamma(), 106.17 * w, 1e-16);
  // 1 / (50 fs) is 0.02 rad/fs, or about 106.177 cm^-1. The file gives the rounded 106.17, which
  // is off by about 1.3e-6 rad/fs, hence the wider tolerance.
  EXPECT_NEAR(g.baths[0].description.gamma(), 1.0 / 50.0, 2e-5);
}

// omega0 units, complex entries, a full initial state, a two-level { x, y, z }
// coupling and an underdamped bath.
TEST(SystemTable, TwoLevelsInOmega0) {
  const study::system_description s = read(
      "[system]\n"
      "hamiltonian = [[0.5, { re = 0.2, im = 0.1 }], [{ re = 0.2, im = -0.1 }, -0.5]]\n"
      "temperature = 2.0\n"
      "initial = { state = [[0.6, { re = 0.1, im = 0.2 }], [{ re = 0.1, im = -0.2 }, 0.4]] }\n"
      "dipole_operator = [[0, 1], [1, 0]]\n"
      "[[bath]]\n"
      "type = \"underdamped\"\n"
      "coupling = { x = 0.5, z = 0.5 }\n"
      "lambda = 0.2\n"
      "gamma = 0.1\n"
      "omega = 1.0\n"
      "terms = 1\n");
  // The text has no units key, so this also checks that omega0 is the default.
  EXPECT_EQ(s.units, model::unit_system::omega0);
  // Unlike the dipole list, a full dipole_operator acts on the levels as given and adds no ground
  // level.
  EXPECT_FALSE(s.ground_level);
  // In omega0 units the temperature key holds beta_hbar itself: 2.0 is taken over unchanged, not
  // inverted.
  EXPECT_EQ(s.beta_hbar, 2.0);
  EXPECT_EQ(distance(s.system.hamiltonian, rows({{0.5, {0.2, 0.1}}, {{0.2, -0.1}, -0.5}})), 0.0);
  EXPECT_EQ(s.initial, study::initial_kind::state);
  EXPECT_EQ(distance(s.initial_state, rows({{0.6, {0.1, 0.2}}, {{0.1, -0.2}, 0.4}})), 0.0);
  EXPECT_EQ(distance(*s.dipole, rows({{0.0, 1.0}, {1.0, 0.0}})), 0.0);
  ASSERT_EQ(s.system.baths.size(), 1u);
  EXPECT_EQ(distance(s.system.baths[0].coupling, model::pauli_matrix({0.5, 0.0, 0.5})), 0.0);
  expect_same_terms(s.system.baths[0],
                    model::bath_exponents(model::underdamped_bath({0.5, 0.0, 0.5}, 0.2, 0.1, 1.0, 1), 2.0));
}

// Three levels: populations, a bath on a full matrix and one of exponents in
// cm^-1 (ck in cm^-2), a closed system needs no temperature.
TEST(SystemTable, MatricesPopulationsAndExponents) {
  const study::system_description s = read(
      "[system]\n"
      "units = \"cm-1\"\n"
      "hamiltonian = [[0, 10, 0], [10, 100, 5], [0, 5, 300]]\n"
      "temperature = 77\n"
      "initial = { populations = [0.2, 0.3, 0.5] }\n"
      "[[bath]]\n"
      "type = \"exponents\"\n"
      "coupling = [[1, 0, 0], [0, 0, { re = 0, im = 0.5 }], [0, { re = 0, im = -0.5 }, -1]]\n"
      "ck_real = [400]\n"
      "vk_real = [50]\n"
      "[[bath]]\n"
      "type = \"drude\"\n"
      "coupling = { site = 3 }\n"
      "lambda = 10\n"
      "gamma = 50\n");
  EXPECT_EQ(s.sites, 3);
  // Without a dipole list no ground level is added, so levels and sites agree and site m is at
  // index m - 1.
  EXPECT_EQ(s.system.levels(), 3);
  EXPECT_EQ(s.initial, study::initial_kind::populations);
  EXPECT_EQ(distance(s.initial_state, rows({{0.2, 0.0, 0.0}, {0.0, 0.3, 0.0}, {0.0, 0.0, 0.5}})), 0.0);
  ASSERT_EQ(s.system.baths.size(), 2u);
  EXPECT_EQ(distance(s.system.baths[0].coupling, rows({{1.0, 0.0, 0.0}, {0.0, 0.0, {0.0, 0.5}}, {0.0, {0.0, -0.5}, -1.0}})),
            0.0);
  ASSERT_EQ(s.system.baths[0].exponents.size(), 1u);
  // vk is a rate and takes one factor w; ck is an energy squared and takes two. Scaling ck only
  // once would leave it too large by 1 / w, a factor of about 5300.
  EXPECT_NEAR(s.system.baths[0].exponents[0].nu.real(), 50 * w, 1e-16);
  EXPECT_NEAR(s.system.baths[0].exponents[0].c_real.real(), 400 * w * w, 1e-18);
  // Site 3 is the last diagonal entry, index 2, because there is no ground level to shift it.
  EXPECT_EQ(distance(s.system.baths[1].coupling, rows({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}})), 0.0);
  // The first exponent of the drude bath decays at gamma itself; this bath also leaves out terms
  // and decomposition.
  EXPECT_NEAR(s.system.baths[1].exponents[0].nu.real(), 50 * w, 1e-16);

  // In cm^-1 an underdamped bath's lambda (reorganisation energy lambda^2/(2 omega^2))
  // is of dimension energy^(3/2), whatever the order of the keys.
  const study::system_description u = read(
      "[system]\n"
      "units = \"cm-1\"\n"
      "hamiltonian = [[100, 0], [0, 0]]\n"
      "temperature = 300\n"
      "[[bath]]\n"
      "lambda = 400\n"
      "gamma = 20\n"
      "omega = 150\n"
      "type = \"underdamped\"\n"
      "coupling = { site = 1 }\n");
  // The type stands after lambda in this text on purpose: the power of w for lambda depends on the
  // type, so lambda cannot be converted before the type is known.
  const model::bath_description& d = u.baths[0].description;
  EXPECT_NEAR(d.lambda(), 400 * std::pow(w, 1.5), 1e-15 * d.lambda());
  // A check on the exponent 3/2: 400^2 / (2 * 150^2) is about 3.556 cm^-1, and the converted
  // values must give that times a single w, since (w^1.5)^2 / w^2 = w.
  EXPECT_NEAR(d.lambda() * d.lambda() / (2 * d.omega() * d.omega()), 400.0 * 400.0 / (2 * 150.0 * 150.0) * w,
              1e-12 * w);
  EXPECT_NEAR(d.omega(), 150 * w, 1e-16);

  // With no bath and an initial state given outright nothing needs a temperature, so it may be
  // left out and stays empty. A single level is the smallest Hamiltonian tried here.
  const study::system_description closed = read("[system]\nhamiltonian = [[1]]\ninitial = { site = 1 }\n");
  EXPECT_EQ(closed.system.levels(), 1);
  EXPECT_FALSE(closed.temperature.has_value());
  EXPECT_TRUE(closed.system.baths.empty());
  // "equilibrium" is the default initial state.
  EXPECT_EQ(read("[system]\nhamiltonian = [[1]]\ntemperature = 1\n").initial, study::initial_kind::equilibrium);
}

// The refused descriptions: one line of the base replaced.
const std::vector<std::string> base = {
    "[system]",                                 // 1
    "units = \"omega0\"",                       // 2
    "hamiltonian = [[1.0, 0.2], [0.2, -1.0]]",  // 3
    "temperature = 2.0",                        // 4
    "initial = { site = 1 }",                   // 5
    "dipole = [1.0, 0.5]",                      // 6
    "",                                         // 7
    "[[bath]]",                                 // 8
    "type = \"drude\"",                         // 9
    "coupling = { site = 1 }",                  // 10
    "lambda = 0.1",                             // 11
    "gamma = 1.0",                              // 12
    "terms = 1",                                // 13
};

// The base with line `line` replaced; with `wavenumbers` in units "cm-1".
// And line `line2` by `replacement2`.
std::string with(int line, const std::string& replacement, bool wavenumbers = false, int line2 = 0,
                 const std::string& replacement2 = "") {
  std::ostringstream o;
  for (std::size_t i = 0; i < base.size(); ++i) {
    // Lines count from 1 as in the messages, so a `line` or `line2` of 0 matches nothing and
    // leaves the base as it is.
    const int at = static_cast<int>(i) + 1;
    o << (at == line ? replacement : at == line2 ? replacement2 : at == 2 && wavenumbers ? "units = \"cm-1\"" : base[i])
      << "\n";
  }
  return o.str();
}

// The refused cases each change this base, so they show something only while the base itself is
// accepted.
TEST(SystemTable, TheBaseIsGood) {
  const study::system_description s = read(with(0, ""));
  // Two sites and the ground level added by the dipole list.
  EXPECT_EQ(s.system.levels(), 3);
  // A two-level coupling is good for two levels (without the dipole's ground level).
  const std::string two = with(6, "");
  // The { x, y, z } form needs exactly two levels. With the dipole kept there would be three, and
  // the same coupling is refused in RefusedDescriptions.
  std::string pauli = two;
  pauli.replace(pauli.find("coupling = { site = 1 }"), 23, "coupling = { x = 1 }");
  EXPECT_EQ(read(pauli).system.levels(), 2);
  std::string zero = two;
  zero.replace(zero.find("coupling = { site = 1 }"), 23, "coupling = { x = 0 }");
  try {
    // Reaching the line after this call means nothing was thrown, which is the failure; without it
    // an accepted zero coupling would pass unnoticed.
    read(zero);
    ADD_FAILURE() << "a zero coupling accepted";
  } catch (const study::study_error& e) {
    EXPECT_NE(std::string(e.what()).find("system.toml:10: key 'bath1.coupling': must not be zero"), std::string::npos)
        << e.what();
  }
}

// Two levels written as a [system] with the program's H = (omega_0/2) sigma_z
// and { x, y, z } couplings are model::two_level_system of the same baths.
TEST(SystemTable, TwoLevelsAreTheProgramsSystem) {
  const study::system_description s = read(
      "[system]\n"
      "hamiltonian = [[0.5, 0], [0, -0.5]]\n"
      "temperature = 1.5\n"
      "[[bath]]\n"
      "type = \"drude\"\n"
      "coupling = { x = 0.3, y = -0.2, z = 0.8 }\n"
      "lambda = 0.05\n"
      "gamma = 0.4\n"
      "terms = 3\n"
      "decomposition = \"pade\"\n"
      "correction = true\n"
      "[[bath]]\n"
      "type = \"underdamped\"\n"
      "coupling = { z = 1 }\n"
      "lambda = 0.1\n"
      "gamma = 0.2\n"
      "omega = 1.1\n"
      "terms = 1\n");
  // With omega_0 = 1.0 the Hamiltonian is diagonal with 0.5 and -0.5, as in the text, and 1.5 is
  // the beta_hbar that the text gives as its temperature. Both ways must end in the same bits, so
  // the comparisons below are exact.
  const model::nlevel_system expected = model::two_level_system(
      1.0, model::bath_exponents({model::drude_bath({0.3, -0.2, 0.8}, 0.05, 0.4, 3, model::bath_decomposition::pade, true),
                                  model::underdamped_bath({0.0, 0.0, 1.0}, 0.1, 0.2, 1.1, 1)},
                                 1.5));
  EXPECT_EQ(distance(s.system.hamiltonian, expected.hamiltonian), 0.0);
  ASSERT_EQ(s.system.baths.size(), 2u);
  for (std::size_t b = 0; b < 2; ++b) {
    EXPECT_EQ(distance(s.system.baths[b].coupling, expected.baths[b].coupling), 0.0) << b;
    ASSERT_EQ(s.system.baths[b].exponents.size(), expected.baths[b].exponents.size()) << b;
    // Written out because expect_same_terms takes model::bath_terms as its expected side, while
    // here both sides are baths of a system.
    for (std::size_t k = 0; k < expected.baths[b].exponents.size(); ++k) {
      EXPECT_EQ(s.system.baths[b].exponents[k].nu, expected.baths[b].exponents[k].nu);
      EXPECT_EQ(s.system.baths[b].exponents[k].c_real, expected.baths[b].exponents[k].c_real);
      EXPECT_EQ(s.system.baths[b].exponents[k].c_imag, expected.baths[b].exponents[k].c_imag);
    }
    EXPECT_EQ(s.system.baths[b].correction, expected.baths[b].correction) << b;
  }
  // The first bath asks for the correction. Were it zero on both sides, the equality above would
  // hold without showing that the key is read.
  EXPECT_NE(s.system.baths[0].correction, 0.0);
}

TEST(SystemTable, RefusedDescriptions) {
  struct bad {
    int replace;              // the line of the base replaced
    std::string text;         // by this
    int line;                 // the message's line
    std::string key;          // and key
    // Only a part, so wording and digits beyond it are free: the state [[0.5, 0.6], [0.6, 0.5]]
    // has the eigenvalue 0.5 - 0.6, which is printed with rounding, hence "-0.0999".
    std::string fragment;     // a part of its text
    bool wavenumbers = false;  // units "cm-1"
    int replace2 = 0;          // a second line replaced
    std::string text2 = "";
  };
  const std::vector<bad> cases = {
      {3, "hamiltonian = [[1.0, 0.2], [0.3, -1.0]]", 3, "system.hamiltonian[1][2]",
       "system.hamiltonian[1][2] = 0.2 but system.hamiltonian[2][1] = 0.3: the Hamiltonian is not Hermitian"},
      {3, "hamiltonian = [[1.0, 0.2],\n [0.2, { re = -1.0, im = 0.5 }]]", 4, "system.hamiltonian[2][2]", "is not real"},
      {3, "hamiltonian = [[1.0, 0.2],\n [0.2]]", 4, "system.hamiltonian[2]",
       "row 2 has 1 entries but row 1 has 2: the rows must be of equal length"},
      {3, "hamiltonian = [[1.0, 0.2, 0], [0.2, 1.0, 0]]", 3, "system.hamiltonian", "has 2 rows of 3 entries"},
      {3, "hamiltonian = []", 3, "system.hamiltonian", "expected a matrix"},
      {3, "hamiltonian = [[1.0, \"a\"], [0.2, -1.0]]", 3, "system.hamiltonian[1][2]", "expected a number or { re"},
      {3, "", 1, "system.hamiltonian", "is missing"},
      {2, "units = \"eV\"", 2, "system.units", "expected \"omega0\" or \"cm-1\", not \"eV\""},
      {2, "unit = \"cm-1\"", 2, "system.unit", "unknown key"},
      {4, "temperature = 0", 4, "system.temperature", "must be positive"},
      {4, "temperature = -3.0", 4, "system.temperature", "beta_hbar"},
      {4, "temperature = -300", 4, "system.temperature", "kelvin", true},
      {4, "", 8, "system.temperature", "is missing: the baths need a temperature"},
      {5, "initial = { site = 3 }", 5, "system.initial.site", "site 3 is not one of the 2 sites (1 .. 2)"},
      {5, "initial = { site = 0 }", 5, "system.initial.site", "site 0 is not one of the 2 sites"},
      {5, "initial = { populations = [0.5, 0.6] }", 5, "system.initial.populations", "has the trace 1.1, not 1"},
      {5, "initial = { populations = [1.2, -0.2] }", 5, "system.initial.populations", "has the eigenvalue -0.2"},
      {5, "initial = { populations = [1.0] }", 5, "system.initial.populations", "has 1 entries but the system has 2 sites"},
      {5, "initial = { state = [[0.5, 0.1], [0.2, 0.5]] }", 5, "system.initial.state[1][2]", "the initial state is not Hermitian"},
      {5, "initial = { state = [[0.5, 0.6], [0.6, 0.5]] }", 5, "system.initial.state", "has the eigenvalue -0.0999"},
      {5, "initial = { state = [[0.5, 0.1], [0.1, 0.6]] }", 5, "system.initial.state", "has the trace 1.1"},
      {5, "initial = { state = [[1, 0, 0], [0, 0, 0], [0, 0, 0]] }", 5, "system.initial.state",
       "is 3 x 3 but the Hamiltonian is 2 x 2"},
      {5, "initial = { site = 1, populations = [1, 0] }", 5, "system.initial", "give one of site, populations, state"},
      {5, "initial = \"ground\"", 5, "system.initial", "not \"ground\""},
      {6, "dipole = [1.0, 0.5, 0.2]", 6, "system.dipole", "has 3 entries but the system has 2 sites"},
      {6, "dipole = [0, 0]", 6, "system.dipole", "every transition dipole is zero"},
      {6, "dipole = [1, 0]\ndipole_operator = [[0, 1], [1, 0]]", 7, "system.dipole_operator", "not both"},
      {6, "dipole_operator = [[0, 1], [2, 0]]", 6, "system.dipole_operator[1][2]", "the dipole operator is not Hermitian"},
      {6, "dipole_operator = [[0, 1, 0], [1, 0, 0], [0, 0, 0]]", 6, "system.dipole_operator", "is 3 x 3 but"},
      {10, "coupling = { site = 3 }", 10, "bath1.coupling.site", "site 3 is not one of the 2 sites"},
      {10, "coupling = [[1, 0, 0], [0, 0, 0], [0, 0, 0]]", 10, "bath1.coupling", "is 3 x 3 but the Hamiltonian is 2 x 2"},
      {10, "coupling = [[1, 0.5], [0.4, 0]]", 10, "bath1.coupling[1][2]",
       "bath1.coupling[1][2] = 0.5 but bath1.coupling[2][1] = 0.4: bath 1's coupling is not Hermitian"},
      {10, "coupling = [[0, 0], [0, 0]]", 10, "bath1.coupling", "must not be zero"},
      {10, "coupling = { x = 1.0 }", 10, "bath1.coupling", "the two-level form"},
      {10, "coupling = \"each level\"", 10, "bath1.coupling", "expected \"each site\""},
      {10, "coupling = 1", 10, "bath1.coupling", "expected { site = m }"},
      {10, "", 8, "bath1.coupling", "is missing"},
      {12, "gamma = 1.0\ntau_c = 2.0", 13, "bath1.tau_c", "given both as gamma (line 12) and as tau_c"},
      {12, "tau_c = 0", 12, "bath1.tau_c", "must be positive"},
      {9, "type = \"underdamped\"\nomega = 3.0", 13, "bath1.tau_c", "belongs to drude baths", false, 12, "tau_c = 2.0"},
      {11, "lambda = -0.1", 11, "bath1.lambda", "must not be negative"},
      {12, "", 8, "bath1.gamma", "is missing"},
      {12, "gamma = 3.141592653589793", 12, "bath1.gamma", "thermal pole"},
      {13, "terms = 1\nomega = 2.0", 14, "bath1.omega", "does not belong to a bath of type drude"},
      {13, "term = 1", 13, "bath1.term", "unknown bath key (known: type, coupling, lambda, gamma, tau_c,"},
  };
  for (const bad& c : cases) {
    // Each case is built afresh from the base, and the checks below do not stop the loop, so one
    // run reports every case that fails.
    const std::string text = with(c.replace, c.text, c.wavenumbers, c.replace2, c.text2);
    try {
      read(text);
      ADD_FAILURE() << "accepted:\n" << text;
    } catch (const study::study_error& e) {
      const std::string m = e.what();
      const std::string where = "system.toml:" + std::to_string(c.line) + ": key '" + c.key + "': ";
      // rfind with position 0 can match only at the very start, so this asks that the message
      // begins with the place and key, not merely that it holds them.
      EXPECT_EQ(m.rfind(where, 0), 0u) << m << "\nexpected to begin with " << where;
      EXPECT_NE(m.find(c.fragment), std::string::npos) << m << "\nexpected: " << c.fragment;
    }
  }
}

}  // namespace
