/*
 * Tests the checks on an N-level system and the helpers that build its couplings and baths. A
 * valid three-level system with two baths is the common base: the first test shows that it passes,
 * and the table of bad cases spoils one thing in a new copy of it each time. The refusals are
 * tested by the error's key and by pieces of its text, so a change of wording in the model can
 * fail these tests. Indices in the C++ code start at 0, while sites, baths, terms and matrix
 * entries in the messages start at 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/system.hpp"

namespace {

using model::square_matrix;
using complex = std::complex<double>;

model::bath_terms one_term() {
  model::bath_terms t;
  // The values are nu, c_real and c_imag in that order; nu = 0.5 has the positive real part that
  // the check demands.
  t.exponents = {{complex(0.5, 0.0), complex(0.1, 0.0), complex(-0.05, 0.0)}};
  return t;
}

// A valid three-level system: a Hermitian H with a complex hopping and one
// bath on site 2, one on a full coupling.
model::nlevel_system good_system() {
  model::nlevel_system s;
  // Entries (0,1) and (1,0) are conjugates, 0.2 + 0.1i and 0.2 - 0.1i. The largest entry is 1, so
  // relative and absolute tolerances coincide here.
  s.hamiltonian = square_matrix::from_rows({{1.0, {0.2, 0.1}, 0.0}, {{0.2, -0.1}, -0.5, 0.3}, {0.0, 0.3, 0.0}});
  // The order of the two baths matters: the bad cases spoil baths[0] and expect "bath1", or spoil
  // baths[1] and expect "bath2".
  s.baths.push_back(model::on_coupling(model::site_projector(3, 2), one_term()));
  s.baths.push_back(model::on_coupling(square_matrix::from_rows({{0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}}),
                                       one_term()));
  return s;
}

TEST(NlevelSystem, AValidSystemPasses) {
  EXPECT_NO_THROW(model::check_system(good_system()));
  // Within the relative tolerance: a mismatch of 1e-13 of the largest entry.
  model::nlevel_system s = good_system();
  // Only the upper entry moves, so it is no longer the exact conjugate of the lower one. The bad
  // cases include a shift of 1e-11 that is refused, so together they put the tolerance between
  // these two sizes.
  s.hamiltonian(0, 1) += complex(0.0, 1e-13);
  EXPECT_NO_THROW(model::check_system(s));
}

// Each bad description is refused with a message that names the entry, its
// key as the error's key.
TEST(NlevelSystem, BadDescriptionsNameTheEntry) {
  struct bad_case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*spoil)(model::nlevel_system&);
    // For a mismatched pair the key names the entry above the diagonal, even when the one below
    // was changed: spoiling (2,1) gives hamiltonian[2][3].
    const char* key;
    // Each fragment must occur somewhere in the message; their order is not tested.
    std::vector<std::string> fragments;
  };
  const std::vector<bad_case> cases = {
      {"no levels", [](model::nlevel_system& s) { s = model::nlevel_system{}; }, "hamiltonian",
       {"the Hamiltonian has 0 rows", "at least one level"}},
      {"H not Hermitian off the diagonal", [](model::nlevel_system& s) { s.hamiltonian(1, 0) = {0.2, 0.1}; },
       "hamiltonian[1][2]", {"hamiltonian[1][2] = 0.2 + 0.1i but hamiltonian[2][1] = 0.2 + 0.1i", "the Hamiltonian is not Hermitian"}},
      {"H beyond the tolerance", [](model::nlevel_system& s) { s.hamiltonian(2, 1) += 1e-11; },
       "hamiltonian[2][3]", {"hamiltonian[2][3] = 0.3 but hamiltonian[3][2] = 0.30000000001", "not Hermitian"}},
      {"H with a complex diagonal", [](model::nlevel_system& s) { s.hamiltonian(2, 2) = {0.0, -2.0}; },
       "hamiltonian[3][3]", {"hamiltonian[3][3] = -2i is not real", "the Hamiltonian is not Hermitian"}},
      {"H not finite", [](model::nlevel_system& s) { s.hamiltonian(0, 2) = {1.0, std::numeric_limits<double>::quiet_NaN()}; },
       "hamiltonian[1][3]", {"hamiltonian[1][3] = 1 + nani", "not a finite number"}},
      {"coupling not Hermitian", [](model::nlevel_system& s) { s.baths[1].coupling(0, 2) = {0.0, 1.0}; },
       "bath2.coupling[1][3]", {"bath2.coupling[1][3] = 1i but bath2.coupling[3][1] = 0", "bath 2's coupling is not Hermitian"}},
      {"coupling not finite", [](model::nlevel_system& s) { s.baths[0].coupling(1, 1) = std::numeric_limits<double>::infinity(); },
       "bath1.coupling[2][2]", {"bath1.coupling[2][2] = inf", "not a finite number"}},
      {"coupling of another size", [](model::nlevel_system& s) { s.baths[1].coupling = model::site_projector(2, 1); },
       "bath2.coupling", {"bath 2's coupling is 2 x 2 but the Hamiltonian is 3 x 3"}},
      {"zero coupling", [](model::nlevel_system& s) { s.baths[0].coupling = square_matrix(3); },
       "bath1.coupling", {"bath 1's coupling is zero"}},
      {"rate without a positive real part", [](model::nlevel_system& s) { s.baths[1].exponents[0].nu = {0.0, 1.0}; },
       "bath2.term1", {"bath 2's term 1's rate nu = 1i has no positive real part"}},
      {"coefficient not finite", [](model::nlevel_system& s) { s.baths[0].exponents[0].c_imag = std::numeric_limits<double>::quiet_NaN(); },
       "bath1.term1", {"bath 1's term 1", "c_imag = nan", "is not finite"}},
      {"correction not finite", [](model::nlevel_system& s) { s.baths[0].correction = std::numeric_limits<double>::infinity(); },
       "bath1.correction", {"bath 1's correction inf is not a finite number"}},
  };
  for (const bad_case& c : cases) {
    // A new system for each case keeps one case's damage out of the next.
    model::nlevel_system s = good_system();
    c.spoil(s);
    try {
      model::check_system(s);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const model::system_error& e) {
      EXPECT_EQ(e.key(), c.key) << c.name;
      for (const std::string& f : c.fragments)
        EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << c.name << ": \"" << e.what() << "\" lacks \"" << f << "\"";
    }
  }
}

TEST(NlevelSystem, SiteProjectorsAndEachSite) {
  const square_matrix p = model::site_projector(4, 3);
  for (std::int32_t i = 0; i < 4; ++i)
    for (std::int32_t j = 0; j < 4; ++j) EXPECT_EQ(p(i, j), complex(i == 2 && j == 2 ? 1.0 : 0.0, 0.0)) << i << j;
  // 0 and 5 lie just outside the valid range 1 to 4.
  for (const std::int32_t bad : {0, 5, -1}) {
    try {
      model::site_projector(4, bad);
      ADD_FAILURE() << "site " << bad << " accepted";
    } catch (const model::system_error& e) {
      EXPECT_EQ(e.key(), "site");
      EXPECT_NE(std::string(e.what()).find("site " + std::to_string(bad) + " is not one of the 4 sites"), std::string::npos) << e.what();
    }
  }
  model::bath_terms t = one_term();
  // A nonzero correction lets the loop below see that it reaches each bath along with the terms.
  t.correction = 0.25;
  const auto baths = model::each_site(3, t);
  ASSERT_EQ(baths.size(), 3u);
  for (std::int32_t m = 0; m < 3; ++m) {
    const model::system_bath& b = baths[static_cast<std::size_t>(m)];
    EXPECT_EQ(b.correction, 0.25);
    ASSERT_EQ(b.exponents.size(), 1u);
    EXPECT_EQ(b.exponents[0].c_real, complex(0.1, 0.0));
    for (std::int32_t i = 0; i < 3; ++i)
      for (std::int32_t j = 0; j < 3; ++j) EXPECT_EQ(b.coupling(i, j).real(), i == m && j == m ? 1.0 : 0.0);
  }
}

TEST(NlevelSystem, PauliMatrixAndRowsOfUnequalLength) {
  // The three components differ in size and y is negative, so a swapped component or a wrong sign
  // of y shows up: the upper entry is 0.4 - i(-0.3) = 0.4 + 0.3i.
  const square_matrix Q = model::pauli_matrix({0.4, -0.3, 0.7});
  EXPECT_EQ(Q(0, 0), complex(0.7, 0.0));
  EXPECT_EQ(Q(1, 1), complex(-0.7, 0.0));
  EXPECT_EQ(Q(0, 1), complex(0.4, 0.3));   // x - i y
  EXPECT_EQ(Q(1, 0), complex(0.4, -0.3));  // x + i y
  try {
    square_matrix::from_rows({{1.0, 0.0}, {0.0}});
    ADD_FAILURE() << "rows of unequal length accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("row 2 has 1 entries, not 2"), std::string::npos) << e.what();
  }
}

}  // namespace
