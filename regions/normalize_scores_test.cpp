#include "normalize_scores.h"

#include <gtest/gtest.h>

#include <vector>

namespace vistrel {

namespace {

struct NormalizeCase {
  const char* name;
  std::vector<float> values;
  std::vector<float> weights;
  std::vector<float> expected;
};

class NormalizeScoresTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeScoresTest, StretchesBetweenTheOnePercentCuts) {
  const NormalizeCase& c = GetParam();
  std::vector<float> values = c.values;
  const std::vector<float> weights = c.weights;
  NormalizeScores(values.data(), weights.data(), static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(values[i], c.expected[i]) << i;
  EXPECT_EQ(weights, c.weights);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeScoresTest,
    ::testing::Values(
        NormalizeCase{"TwoHalves", {7.0f, 3.0f}, {0.5f, 0.5f}, {255.0f, 0.0f}},
        // both walks stop on the region covering 99.5 %: it and everything above become 255
        NormalizeCase{"OneRegionCoversNearlyAll",
                      {5.0f, 1.0f, 9.0f, 5.5f},
                      {0.995f, 0.002f, 0.002f, 0.001f},
                      {255.0f, 0.0f, 255.0f, 255.0f}},
        NormalizeCase{"AllEqual", {4.0f, 4.0f, 4.0f}, {0.2f, 0.3f, 0.5f}, {255.0f, 255.0f, 255.0f}},
        // lo = 10 (the record completing the low 1 %), hi = 30; the extremes are clamped
        NormalizeCase{"ExtremesClamped",
                      {20.0f, 0.0f, 100.0f, 10.0f, 30.0f},
                      {0.48f, 0.005f, 0.005f, 0.01f, 0.5f},
                      {127.5f, 0.0f, 255.0f, 0.0f, 255.0f}},
        // the cut is reached exactly by the first record at each end
        NormalizeCase{"CutReachedExactly",
                      {0.0f, 50.0f, 100.0f},
                      {0.01f, 0.98f, 0.01f},
                      {0.0f, 127.5f, 255.0f}},
        // weights that never reach 1 %: each walk ends on the last record in its direction
        NormalizeCase{"WalksStopAtTheFarEnd",
                      {1.0f, 2.0f, 3.0f},
                      {0.001f, 0.001f, 0.001f},
                      {255.0f, 127.5f, 0.0f}}),
    [](const ::testing::TestParamInfo<NormalizeCase>& info) { return info.param.name; });

}  // namespace

}  // namespace vistrel
