#include "kmeans_pass.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace vistrel {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct PassCase {
  const char* name;
  int d, n;
  std::vector<double> X, CX;  // column-major, d rows
  std::vector<double> centres, counts;
  double energy;
};

class KmeansPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(KmeansPass, AssignsToTheNearestCentreAndAveragesItsColumns) {
  const PassCase& c = GetParam();
  const int K = static_cast<int>(c.counts.size());
  // the buffers arrive dirty: the pass clears them itself
  std::vector<double> centres(c.centres.size(), 7.0), counts(K, 7.0);
  const double energy =
      kmeans_pass(c.X.data(), c.CX.data(), c.d, c.n, K, centres.data(), counts.data());
  EXPECT_EQ(energy, c.energy);
  EXPECT_EQ(counts, c.counts);
  ASSERT_EQ(centres.size(), c.centres.size());
  for (size_t i = 0; i < centres.size(); ++i) {
    if (std::isnan(c.centres[i])) {
      EXPECT_TRUE(std::isnan(centres[i])) << i;
    } else {
      EXPECT_EQ(centres[i], c.centres[i]) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, KmeansPass,
    ::testing::Values(
        PassCase{"ThreeColumnsTwoCentres", 1, 3, {0, 2, 10}, {1, 9}, {1, 10}, {2, 1}, 3},
        PassCase{"TieGoesToTheLowerCentre", 1, 1, {1}, {0, 2}, {1, 0}, {1, 0}, 1},
        PassCase{
            "UnchosenCentreIsZeroNotKept", 1, 2, {0, 1}, {0, 100, 0.5}, {0, 0, 1}, {1, 0, 1}, 0.25},
        PassCase{
            "TwoDimensions", 2, 3, {0, 0, 2, 0, 10, 10}, {1, 0, 9, 9}, {1, 0, 10, 10}, {2, 1}, 4},
        PassCase{"NoColumns", 2, 0, {}, {1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0}, 0},
        // d = 0: every distance is 0 and every column goes to the first centre
        PassCase{"NoRows", 0, 3, {}, {}, {}, {3, 0}, 0},
        // a NaN distance never wins: the column goes to the second centre
        PassCase{"NaNDistanceNeverWins", 1, 1, {4}, {kNaN, 5}, {0, 4}, {0, 1}, 1},
        // nothing beats the largest finite double: first centre, and it enters the energy
        PassCase{"AllDistancesNaN", 1, 1, {kNaN}, {1, 2}, {kNaN, 0}, {1, 0}, DBL_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace vistrel
