#include <gtest/gtest.h>

#include "driver/run.hpp"
#include "model/parameters.hpp"
#include "model/setup.hpp"

namespace {

using evolution::complex;
using evolution::hierarchy_state;

// U rho U^dagger for U = (I - i sigma_x)/sqrt 2 on a diagonal rho: equal
// populations and a purely imaginary coherence i (p1 - p2)/2, with the
// rounded 1/sqrt 2 whose square is 0.4999999999999999.
TEST(PiHalfPulse, RotatesEveryDiagonalElementOntoTheEquator) {
  model::model_parameters p;
  model::derive_constants(p);
  const model::liouville_operators ops = model::build_operators(p);

  const std::int32_t n_regular = 3;
  hierarchy_state relax(n_regular), fid(n_regular);
  const double populations[4][2] = {{1.0, 0.0}, {0.0, 1.0}, {0.25, 0.75}, {0.5, -0.125}};
  for (std::int32_t j = 0; j <= n_regular; ++j) {
    relax(1, j) = {populations[j][0], 0.0};
    relax(4, j) = {populations[j][1], 0.0};
  }
  fid(1, -1) = {0.0, 0.0};
  driver::apply_pulse(ops, relax, fid);

  const double s2 = 0.4999999999999999;
  EXPECT_EQ(fid(1, 0), complex(s2, 0.0));
  EXPECT_EQ(fid(2, 0), complex(0.0, s2));
  EXPECT_EQ(fid(3, 0), complex(0.0, -s2));
  EXPECT_EQ(fid(4, 0), complex(s2, 0.0));
  for (std::int32_t j = 0; j <= n_regular; ++j) {
    const double p1 = populations[j][0], p2 = populations[j][1];
    EXPECT_NEAR(fid(1, j).real(), (p1 + p2) / 2, 1e-15) << j;
    EXPECT_NEAR(fid(4, j).real(), (p1 + p2) / 2, 1e-15) << j;
    EXPECT_NEAR(fid(2, j).imag(), (p1 - p2) / 2, 1e-15) << j;
    EXPECT_NEAR(fid(3, j).imag(), -(p1 - p2) / 2, 1e-15) << j;
    EXPECT_EQ(fid(2, j).real(), 0.0) << j;
    EXPECT_EQ(fid(1, j).imag(), 0.0) << j;
  }
  // The source is not modified and the zero slot stays zero.
  EXPECT_EQ(relax(1, 2), complex(0.25, 0.0));
  EXPECT_EQ(relax(2, 2), complex(0.0, 0.0));
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(fid(k, -1), complex(0.0, 0.0));
}

}  // namespace
