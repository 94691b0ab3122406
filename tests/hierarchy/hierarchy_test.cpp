// Hierarchy numbering, neighbour links and per-element coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/console_capture.hpp"
#include "hierarchy/hierarchy.hpp"

namespace {

using hierarchy::hierarchy_table;
using index_vector = std::vector<std::int32_t>;

// Result of one build, with the parameters it was built from and the text the build wrote.
struct built {
  model::model_parameters params;
  hierarchy_table table;
  std::string console;
};

// Runs exactly the program's sequence on a parameter record with the given
// sizes; the two count records are captured.
built build(std::int32_t Jmax, std::int32_t nmax) {
  built b;
  // Both sizes must be set before the constants are derived, because the rate array gets Jmax + 1
  // entries, and the count passed to the build must come from the same two sizes.
  b.params.Jmax = Jmax;
  b.params.nmax = nmax;
  model::derive_constants(b.params);
  // The capture has to exist before the build writes its records, and is read while it is still
  // alive.
  test_support::console_capture capture;
  b.table = hierarchy::build_hierarchy(b.params, hierarchy::count_hierarchy(Jmax, nmax));
  b.console = capture.console();
  return b;
}

// Index vector of element e, components 0 to Jmax. The tests also pass e = -1, which holds the
// all-zero vector.
index_vector vector_of(const hierarchy_table& h, int e) {
  index_vector v;
  for (int k = 0; k <= h.Jmax; ++k) v.push_back(h.index_table(k, e));
  return v;
}

int total(const index_vector& v) {
  int t = 0;
  for (int x : v) t += x;
  return t;
}

// Expected console text for the two counts. Each number is right-aligned in 12 columns, so 3059
// gets eight leading spaces; an int has at most 11 characters, so the padding length cannot go
// negative.
std::string counts_records(int n_regular, int terminators) {
  auto i12 = [](int n) {
    std::string s = std::to_string(n);
    return std::string(12 - s.size(), ' ') + s;
  };
  return " number of hierarchy for regular loop =" + i12(n_regular) + "\r\n" +
         " number of terminators  (set to zero) =" + i12(terminators) + "\r\n";
}

// The count is C(nmax + Jmax + 1, Jmax + 1) - 1, the one left out being element 0. For Jmax 3 and
// nmax 15 that is C(19, 4) - 1 = 3876 - 1 = 3875.
TEST(CountHierarchy, IsBinomialMinusOne) {
  struct {
    std::int32_t Jmax, nmax, n_total;
  } const cases[] = {{3, 15, 3875}, {0, 1, 1}, {0, 15, 15}, {1, 2, 5}, {3, 0, 0}, {2, 4, 34}};
  for (const auto& c : cases)
    EXPECT_EQ(hierarchy::count_hierarchy(c.Jmax, c.nmax), c.n_total) << c.Jmax << " " << c.nmax;
}

// Builds the Jmax 3, nmax 15 hierarchy once for the whole suite. The tests share it through a
// const reference, so none can disturb another.
class FixedHierarchy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixed = new built(build(3, 15)); }
  static void TearDownTestSuite() { delete fixed; }
  static const hierarchy_table& h() { return fixed->table; }
  static built* fixed;
};
built* FixedHierarchy::fixed = nullptr;

// Vectors of four components with total at most 14 number C(18, 4) = 3060, hence 0 to 3059; those
// with total exactly 15 number C(18, 3) = 816.
TEST_F(FixedHierarchy, CountsAndTheirRecords) {
  EXPECT_EQ(h().n_total, 3875);
  EXPECT_EQ(h().n_regular, 3059);
  EXPECT_EQ(fixed->console, counts_records(3059, 816));
}

// The last component varies fastest. Numbers 3059 and 3060 sit on either side of the boundary
// between regular elements and terminators.
TEST_F(FixedHierarchy, NamedElements) {
  EXPECT_EQ(vector_of(h(), -1), (index_vector{0, 0, 0, 0}));
  EXPECT_EQ(vector_of(h(), 0), (index_vector{0, 0, 0, 0}));
  EXPECT_EQ(vector_of(h(), 1), (index_vector{0, 0, 0, 1}));
  EXPECT_EQ(vector_of(h(), 2), (index_vector{0, 0, 0, 2}));
  EXPECT_EQ(vector_of(h(), 3059), (index_vector{14, 0, 0, 0}));
  EXPECT_EQ(vector_of(h(), 3060), (index_vector{0, 0, 0, 15}));
  EXPECT_EQ(vector_of(h(), 3061), (index_vector{0, 0, 1, 14}));
  EXPECT_EQ(vector_of(h(), 3875), (index_vector{15, 0, 0, 0}));
}

TEST_F(FixedHierarchy, RegularsThenTerminatorsEachInLexicographicOrder) {
  for (int e = 0; e <= h().n_total; ++e) {
    const index_vector v = vector_of(h(), e);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](int x) { return x >= 0; })) << e;
    if (e <= h().n_regular) {
      EXPECT_LE(total(v), 14) << e;
    } else {
      EXPECT_EQ(total(v), 15) << e;
    }
    // The order restarts at the first terminator: {0, 0, 0, 15} follows {14, 0, 0, 0}, so that one
    // pair is not compared.
    if (e > 0 && e != h().n_regular + 1) {
      EXPECT_LT(vector_of(h(), e - 1), v) << e;
    }
  }
}

TEST_F(FixedHierarchy, LinksOfRho) {
  // Raising component k of the zero vector lands after every vector that has zeros up to and
  // including k. For k = 0 these are the C(17, 3) = 680 vectors of three components with total at
  // most 14.
  const int plus[] = {680, 120, 15, 1};
  for (int k = 0; k <= 3; ++k) {
    EXPECT_EQ(h().plus_link(k, 0), plus[k]);
    EXPECT_EQ(h().minus_link(k, 0), -1);
  }
  EXPECT_EQ(h().plus_link(3, 14), -1);  // (0,0,0,14): its neighbour is the first terminator
}

TEST_F(FixedHierarchy, LinksNameRegularNeighboursAndAreMutualInverses) {
  for (int e = 0; e <= h().n_regular; ++e) {
    const index_vector v = vector_of(h(), e);
    for (int k = 0; k <= 3; ++k) {
      const int minus = h().minus_link(k, e);
      const int plus = h().plus_link(k, e);
      ASSERT_LE(minus, h().n_regular);
      ASSERT_LE(plus, h().n_regular);
      if (v[k] == 0) {
        EXPECT_EQ(minus, -1) << e << " " << k;
      } else {
        // The ASSERT stops the test before a -1 could be used as an element number in the reverse
        // lookup below.
        ASSERT_GE(minus, 0) << e << " " << k;
        index_vector w = v;
        --w[k];
        EXPECT_EQ(vector_of(h(), minus), w) << e << " " << k;
        EXPECT_EQ(h().plus_link(k, minus), e) << e << " " << k;
      }
      // At total 14 one more step reaches a terminator, and links never name terminators.
      if (total(v) == 14) {
        EXPECT_EQ(plus, -1) << e << " " << k;
      } else {
        ASSERT_GE(plus, 0) << e << " " << k;
        index_vector w = v;
        ++w[k];
        EXPECT_EQ(vector_of(h(), plus), w) << e << " " << k;
        EXPECT_EQ(h().minus_link(k, plus), e) << e << " " << k;
      }
    }
  }
}

// Linear search from 0, so the zero vector gives 0 and not -1. A vector not found gives -2, since
// -1 is itself a readable element.
int number_of(const hierarchy_table& h, const index_vector& v) {
  for (int e = 0; e <= h.n_total; ++e)
    if (vector_of(h, e) == v) return e;
  return -2;
}

TEST_F(FixedHierarchy, DecaySums) {
  EXPECT_EQ(h().decay_rate(-1), 0.0);
  EXPECT_EQ(h().decay_rate(0), 0.0);
  EXPECT_EQ(h().decay_rate(1), 6.2831854820251465);
  EXPECT_EQ(h().decay_rate(680), 0.1);
  // One of each rate: 0.1 + 2.0944 + 4.1888 + 6.2832 = 12.6664. An element's decay rate is the sum
  // of its components times their rates.
  EXPECT_EQ(h().decay_rate(number_of(h(), {1, 1, 1, 1})), 12.666370964050293);
  EXPECT_EQ(h().decay_rate(number_of(h(), {2, 3, 4, 5})), 54.65427417755127);
  for (int e = h().n_regular + 1; e <= h().n_total; ++e) EXPECT_EQ(h().decay_rate(e), 0.0) << e;
}

// The weight grows in proportion to the component, so 2 gives twice the value of 1. Component 0 is
// the damping term and has no weight here, hence k starts at 1 and the arrays are read at k - 1.
TEST_F(FixedHierarchy, MatsubaraWeights) {
  const double single[] = {0.003190371948752732, 0.00159245697822542, 0.001061301755280193};
  const double doubled[] = {0.006380743897505464, 0.00318491395645084, 0.002122603510560386};
  for (int e = 0; e <= h().n_regular; ++e)
    for (int k = 1; k <= 3; ++k) {
      const int j = h().index_table(k, e);
      const double w = h().matsubara_weight(k, e);
      if (j == 0) {
        EXPECT_EQ(w, 0.0) << e << " " << k;
      } else if (j == 1) {
        EXPECT_EQ(w, single[k - 1]) << e << " " << k;
      } else if (j == 2) {
        EXPECT_EQ(w, doubled[k - 1]) << e << " " << k;
      }
    }
  EXPECT_EQ(h().matsubara_weight(3, 1), 0.001061301755280193);
}

// Small hierarchies built by the same code: every element and link listed.
struct small_case {
  // n_regular is the highest regular number, not a count, so it is -1 when there are no regular
  // elements.
  std::int32_t Jmax, nmax, n_regular;
  std::vector<index_vector> elements;  // element 0 .. n_total
  std::vector<index_vector> plus;      // per regular element, per component
  std::vector<index_vector> minus;
};

// In the third case element 0 has plus links {2, 1}: raising component 0 gives {1, 0}, element 2,
// and raising component 1 gives {0, 1}, element 1. With nmax 0 the zero vector is itself the only
// terminator, so there are no links to list.
const small_case small_cases[] = {
    {0, 1, 0, {{0}, {1}}, {{-1}}, {{-1}}},
    {0, 3, 2, {{0}, {1}, {2}, {3}}, {{1}, {2}, {-1}}, {{-1}, {0}, {1}}},
    {1, 2, 2,
     {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 1}, {2, 0}},
     {{2, 1}, {-1, -1}, {-1, -1}},
     {{-1, -1}, {-1, 0}, {0, -1}}},
    {2, 0, -1, {{0, 0, 0}}, {}, {}},
};

TEST(SmallHierarchy, ElementsLinksAndRecords) {
  for (const small_case& c : small_cases) {
    SCOPED_TRACE("Jmax " + std::to_string(c.Jmax) + ", nmax " + std::to_string(c.nmax));
    const built b = build(c.Jmax, c.nmax);
    const hierarchy_table& h = b.table;
    // Both sizes are asserted first because the loops below index the expected lists with them.
    ASSERT_EQ(h.n_total + 1, static_cast<int>(c.elements.size()));
    ASSERT_EQ(h.n_regular, c.n_regular);
    // Element 0 counts among the terminators when n_regular is -1: 0 - (-1) = 1.
    EXPECT_EQ(b.console, counts_records(c.n_regular, h.n_total - c.n_regular));
    for (int e = 0; e <= h.n_total; ++e) EXPECT_EQ(vector_of(h, e), c.elements[e]) << e;
    for (int e = 0; e <= h.n_regular; ++e)
      for (int k = 0; k <= c.Jmax; ++k) {
        EXPECT_EQ(h.plus_link(k, e), c.plus[e][k]) << e << " " << k;
        EXPECT_EQ(h.minus_link(k, e), c.minus[e][k]) << e << " " << k;
      }
  }
}

TEST(SmallHierarchy, CoefficientsOfTheOneMatsubaraTerm) {
  const built b = build(1, 2);
  EXPECT_EQ(b.table.decay_rate(1), 2.094395160675049);
  EXPECT_EQ(b.table.decay_rate(2), 0.1);
  EXPECT_EQ(b.table.matsubara_weight(1, 0), 0.0);
  EXPECT_EQ(b.table.matsubara_weight(1, 1), 0.003190371948752732);
  EXPECT_EQ(b.table.matsubara_weight(1, 2), 0.0);
  // With Jmax 0 there is only the damping component: element 2 is {2}, decaying at 2 * 0.1, and no
  // weights are stored.
  const built chain = build(0, 3);
  EXPECT_EQ(chain.table.decay_rate(2), 0.2);
  EXPECT_TRUE(chain.table.weight_storage.empty());
}

}  // namespace
