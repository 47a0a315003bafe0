#include "region_cues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "region_cues_rows.h"

namespace vistrel {

namespace {

// One scale of a hand-made image: its label map (rewritten to region positions), region list,
// colours (red, green, blue per region) and a location map, scored with its own buffers.
struct CueScale {
  cv::Mat labelMap;
  RegionList regions;
  std::vector<unsigned char> colours;
  cv::Mat location;
  CueBuffers buffers;

  CueScale(int rows, int cols, const std::vector<int>& labels, float locationValue = 1.0f) {
    labelMap = cv::Mat(rows, cols, CV_32SC1, const_cast<int*>(labels.data())).clone();
    BuildRegionList(regions, labelMap);
    colours.assign(3 * regions.size(), 128);
    location = cv::Mat(rows, cols, CV_32FC1, cv::Scalar(locationValue));
  }
  ~CueScale() { ReleaseRegionList(regions); }

  void SetColour(int region, unsigned char r, unsigned char g, unsigned char b) {
    colours[3 * region] = r;
    colours[3 * region + 1] = g;
    colours[3 * region + 2] = b;
  }

  // Scores the scale, keeping the pair matrices for inspection unless told otherwise.
  std::vector<float> Score(int scaleIndex, int scale, bool keepPairMatrices = true,
                           std::size_t distanceBudget = kDefaultPairDistanceBudget) {
    AllocCueBuffers(buffers, static_cast<int>(regions.size()), keepPairMatrices, distanceBudget);
    const std::unique_ptr<float[]> scores =
        ScoreRegions(scaleIndex, regions, labelMap, colours.data(), location, scale, buffers);
    return std::vector<float>(scores.get(), scores.get() + regions.size());
  }
};

// Labels of a rows x cols image painted with axis-aligned blocks over a background label 0.
struct Block {
  int x0, y0, x1, y1, label;  // [x0, x1) x [y0, y1)
};
std::vector<int> PaintBlocks(int rows, int cols, const std::vector<Block>& blocks) {
  std::vector<int> labels(static_cast<size_t>(rows) * cols, 0);
  for (const Block& b : blocks)
    for (int y = b.y0; y < b.y1; ++y)
      for (int x = b.x0; x < b.x1; ++x) labels[y * cols + x] = b.label;
  return labels;
}

TEST(SpatialSigma, GrowsWithTheScaleUpToHalf) {
  EXPECT_FLOAT_EQ(SpatialSigma(3), 0.12f);
  EXPECT_FLOAT_EQ(SpatialSigma(5), 0.2f);
  EXPECT_EQ(SpatialSigma(17), 0.5f);
  EXPECT_EQ(SpatialSigma(33), 0.5f);
}

TEST(ScoreRegions, SingleRegionScores255) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(7, 1), cv::Size(1, 7), cv::Size(6, 4)}) {
    CueScale scale(size.height, size.width, std::vector<int>(size.area(), 0));
    for (int s = 0; s < 3; ++s)
      EXPECT_EQ(scale.Score(s, 3 + 14 * s), std::vector<float>{255.0f}) << size << " " << s;
  }
}

TEST(ScoreRegions, OneColourEverywhereScores255) {
  CueScale scale(8, 8, PaintBlocks(8, 8, {{2, 2, 5, 6, 1}, {5, 0, 8, 3, 2}}));
  for (int r = 0; r < 3; ++r) scale.SetColour(r, 40, 200, 90);
  EXPECT_EQ(scale.Score(0, 3), std::vector<float>(3, 255.0f));
}

TEST(ScoreRegions, DistinctCentralObjectScoresHighest) {
  CueScale scale(20, 20, PaintBlocks(20, 20, {{7, 6, 13, 14, 1}}));
  scale.SetColour(0, 120, 120, 120);
  scale.SetColour(1, 220, 30, 30);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(scale.Score(s, 3 + 14 * s), (std::vector<float>{0, 255}));
}

// A region's frame weight is 1 without frame hits, falls with the square root of the share of
// its pixels counted in the two-pixel frame, and is 0.5 from a share of 1/36 on.
struct FrameCase {
  const char* name;
  int size;  // square image side
  std::vector<Block> blocks;
  int region;
  float weight;
};

class FrameWeight : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameWeight, FollowsTheFrameShare) {
  const FrameCase& c = GetParam();
  CueScale scale(c.size, c.size, PaintBlocks(c.size, c.size, c.blocks));
  scale.Score(0, 3);
  EXPECT_FLOAT_EQ(scale.buffers.priorWeight[c.region], c.weight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameWeight,
    ::testing::Values(
        FrameCase{"Interior", 12, {{2, 2, 10, 10, 1}}, 1, 1.0f},
        FrameCase{"Ring", 12, {{2, 2, 10, 10, 1}}, 0, 0.5f},
        // 35 interior pixels and one on row 0: 1 hit in 36
        FrameCase{"OneIn36", 12, {{3, 3, 8, 10, 1}, {6, 0, 7, 1, 1}}, 1, 0.5f},
        // 143 interior pixels and one on row 0: 1 hit in 144, weight 1 - 3 / 12
        FrameCase{
            "OneIn144", 20, {{4, 4, 16, 16, 1}, {4, 4, 5, 5, 0}, {10, 0, 11, 1, 1}}, 1, 0.75f}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// Location weight and size weight: 96 pixels of one region and four single pixels, all off the
// frame's two outer rows and columns only where the size weight is being looked at.
struct PriorCase {
  const char* name;
  float location;
  int scaleIndex;
  float sizeFactor;  // expected priorWeight of the large region over its location x frame weight
};

class SizeWeight : public ::testing::TestWithParam<PriorCase> {};

TEST_P(SizeWeight, AppliesOnlyAtCoarseScalesBelowHalfLocationWeight) {
  const PriorCase& c = GetParam();
  CueScale scale(
      10, 10,
      PaintBlocks(10, 10, {{4, 4, 5, 5, 1}, {5, 4, 6, 5, 2}, {4, 5, 5, 6, 3}, {5, 5, 6, 6, 4}}),
      c.location);
  scale.Score(c.scaleIndex, 17);
  // the large region covers the whole frame: frame weight 0.5
  EXPECT_NEAR(scale.buffers.centerMean[0], c.location, 1e-6f);
  EXPECT_NEAR(scale.buffers.priorWeight[0], c.location * 0.5f * c.sizeFactor, 1e-6f);
  for (int r = 1; r <= 4; ++r) EXPECT_FLOAT_EQ(scale.buffers.priorWeight[r], c.location);
}

// area 0.96 of 5 regions: factor exp(2 - sqrt(4.8)); small regions keep factor 1
INSTANTIATE_TEST_SUITE_P(Cases, SizeWeight,
                         ::testing::Values(PriorCase{"FinestScaleKeepsTheSize", 0.4f, 0, 1.0f},
                                           PriorCase{"MiddleScaleFadesTheLargeRegion", 0.4f, 1,
                                                     std::exp(2.0f - std::sqrt(4.8f))},
                                           PriorCase{"CoarsestScaleFadesTheLargeRegion", 0.4f, 2,
                                                     std::exp(2.0f - std::sqrt(4.8f))},
                                           PriorCase{"CentralRegionKeepsTheSize", 0.6f, 1, 1.0f}),
                         [](const ::testing::TestParamInfo<PriorCase>& info) {
                           return info.param.name;
                         });

// The colour distance of a pair, worked from the 8-bit Lab bytes OpenCV gives the two colours:
// D = dL^2 + 8 (da^2 + db^2), at most 320^2 = 102400. Two halves of a 4 x 8 image, whose
// centroids (1.5, 1.5) and (5.5, 1.5) lie (4 / 8)^2 = 0.25 apart, so at the finest scale
// (sigma 0.12) the contrast weight is sqrt(D) exp(-0.25 / 0.12).
struct ColourCase {
  const char* name;
  cv::Vec3b rgb0, rgb1;  // red, green, blue
  cv::Vec3b lab0, lab1;  // their L*, a*, b* bytes
  float distance;
};

class ColourDistance : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourDistance, WeighsChromaEightTimesLightnessUpToTheCap) {
  const ColourCase& c = GetParam();
  CueScale scale(4, 8, PaintBlocks(4, 8, {{4, 0, 8, 4, 1}}));
  scale.SetColour(0, c.rgb0[0], c.rgb0[1], c.rgb0[2]);
  scale.SetColour(1, c.rgb1[0], c.rgb1[1], c.rgb1[2]);
  scale.Score(0, 3);
  ASSERT_EQ(scale.buffers.labColumn.at<cv::Vec3b>(0), c.lab0);
  ASSERT_EQ(scale.buffers.labColumn.at<cv::Vec3b>(1), c.lab1);
  const std::vector<float>& D = scale.buffers.colorDistance;
  EXPECT_EQ(D[1], c.distance);
  EXPECT_EQ(D[2], c.distance);
  EXPECT_EQ(D[0], 0.0f);
  const double contrast = std::sqrt(c.distance) * std::exp(-0.25 / 0.12);
  EXPECT_NEAR(scale.buffers.contrastWeight[1], contrast, 1e-6 * contrast);
  EXPECT_EQ(scale.buffers.contrastWeight[2], scale.buffers.contrastWeight[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ColourDistance,
    ::testing::Values(
        // greys have a* = b* = 128: 41^2
        ColourCase{"GreysDifferInLightnessOnly",
                   {100, 100, 100},
                   {140, 140, 140},
                   {108, 128, 128},
                   {149, 128, 128},
                   1681.0f},
        // 6^2 + 8 (4^2 + 1^2) = 36 + 136
        ColourCase{"ReddishGreyCountsItsChromaEightTimes",
                   {128, 128, 128},
                   {130, 120, 120},
                   {137, 128, 128},
                   {131, 132, 129},
                   172.0f},
        // 1^2 + 8 (2^2 + 6^2) = 1 + 320
        ColourCase{"BluishGreyCountsItsChromaEightTimes",
                   {128, 128, 128},
                   {128, 128, 140},
                   {137, 128, 128},
                   {138, 130, 122},
                   321.0f},
        // 255^2, no chroma
        ColourCase{
            "BlackAndWhite", {0, 0, 0}, {255, 255, 255}, {0, 128, 128}, {255, 128, 128}, 65025.0f},
        // 1^2 + 8 (80^2 + 67^2) = 1 + 8 x 10889, just below the cap
        ColourCase{"RedAndGreyStayBelowTheCap",
                   {255, 0, 0},
                   {128, 128, 128},
                   {136, 208, 195},
                   {137, 128, 128},
                   87113.0f},
        // 88^2 + 8 (166^2 + 16^2) = 230240, capped
        ColourCase{"RedAndGreenAreCappedAt320Squared",
                   {255, 0, 0},
                   {0, 255, 0},
                   {136, 208, 195},
                   {224, 42, 211},
                   102400.0f}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return info.param.name; });

// Three grey stripes of an 8 x 16 image: columns 0-3 grey 100 (L* 108), 4-7 grey 140 (L* 149),
// 8-15 grey 200 (L* 206). Areas 1/4, 1/4, 1/2; centroids x = 1.5, 5.5, 11.5 at y = 3.5, so the
// centroid distances are (4/16)^2, (10/16)^2 and (6/16)^2; colour distances 41^2, 98^2, 57^2.
// Stripes 0 and 2 do not touch. Scored at the middle scale 17 (sigma 0.5); the location weight
// 1 everywhere keeps the size weight out.
struct GreyStripes : CueScale {
  GreyStripes() : CueScale(8, 16, PaintBlocks(8, 16, {{4, 0, 8, 8, 1}, {8, 0, 16, 8, 2}})) {
    SetColour(0, 100, 100, 100);
    SetColour(1, 140, 140, 140);
    SetColour(2, 200, 200, 200);
    Score(1, 17);
  }
  float At(const std::vector<float>& matrix, int i, int j) const { return matrix[i * 3 + j]; }
};

TEST(ScoreRegions, ContrastWeightFadesWithCentroidDistance) {
  GreyStripes scale;
  const std::vector<float>& D = scale.buffers.colorDistance;
  EXPECT_EQ(scale.At(D, 0, 1), 1681.0f);
  EXPECT_EQ(scale.At(D, 0, 2), 9604.0f);
  EXPECT_EQ(scale.At(D, 1, 2), 3249.0f);
  // C = sqrt(D) exp(-d / sigma)
  const std::vector<float>& C = scale.buffers.contrastWeight;
  const double c01 = 41 * std::exp(-0.0625 / 0.5);    // 36.18
  const double c02 = 98 * std::exp(-0.390625 / 0.5);  // 44.87
  const double c12 = 57 * std::exp(-0.140625 / 0.5);  // 43.02
  EXPECT_NEAR(scale.At(C, 0, 1), c01, 1e-6 * c01);
  EXPECT_NEAR(scale.At(C, 0, 2), c02, 1e-6 * c02);
  EXPECT_NEAR(scale.At(C, 1, 2), c12, 1e-6 * c12);
  EXPECT_EQ(scale.At(C, 2, 1), scale.At(C, 1, 2));
  EXPECT_EQ(scale.At(C, 1, 1), 0.0f);
}

// The smoothing denominator of a region: its own root area twice, plus each other region's root
// area weighted by exp(-D / 3200), and for regions that do not touch also by exp(-d / sigma).
TEST(ScoreRegions, SmoothingWeighsItselfTwiceAndOthersByColourAndDistance) {
  GreyStripes scale;
  const double w01 = std::exp(-1681 / 3200.0);                   // neighbours: 0.5914
  const double w12 = std::exp(-3249 / 3200.0);                   // neighbours: 0.3623
  const double w02 = std::exp(-9604 / 3200.0 - 0.390625 / 0.5);  // apart: 0.0228
  const double root0 = 0.5, root1 = 0.5, root2 = std::sqrt(0.5);
  const double expected[3] = {2 * root0 + w01 * root1 + w02 * root2,   // 1.3118
                              2 * root1 + w01 * root0 + w12 * root2,   // 1.5518
                              2 * root2 + w02 * root0 + w12 * root1};  // 1.6067
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(scale.buffers.smoothWeight[i], expected[i], 1e-6) << i;
}

// Contrast score (0.5 + min(0.25, A_i)) x sum over j of A_j C_ij, seen through the final scores.
// Three stripes of a 10 x 20 image, red (columns 0-9), green (10-15) and blue (16-19): areas
// 0.5, 0.3 and 0.2, every colour distance capped (sqrt 320), centroids x = 4.5, 12.5, 17.5, so
// d = (8/20)^2, (13/20)^2, (5/20)^2; finest scale, sigma 0.12. Every stripe holds at least 1/36
// of its pixels in the frame (weight 0.5), the location weight is 1: the prior is the same for
// all, smoothing across capped distances (weight exp(-32)) changes nothing, and the lowest and
// highest score become 0 and 255 while the middle one keeps its place between them.
TEST(ScoreRegions, ContrastSumsTheOtherRegionsByAreaAndCloseness) {
  CueScale scale(10, 20, PaintBlocks(10, 20, {{10, 0, 16, 10, 1}, {16, 0, 20, 10, 2}}));
  scale.SetColour(0, 255, 0, 0);
  scale.SetColour(1, 0, 255, 0);
  scale.SetColour(2, 0, 0, 255);
  const std::vector<float> scores = scale.Score(0, 3);
  const double c01 = 320 * std::exp(-0.16 / 0.12);    // 84.35
  const double c02 = 320 * std::exp(-0.4225 / 0.12);  //  9.46
  const double c12 = 320 * std::exp(-0.0625 / 0.12);  // 190.09
  const double s0 = 0.75 * (0.3 * c01 + 0.2 * c02);   // area 0.5: factor 0.5 + 0.25; 20.40
  const double s1 = 0.75 * (0.5 * c01 + 0.2 * c12);   // area 0.3: factor 0.5 + 0.25; 60.14
  const double s2 = 0.70 * (0.5 * c02 + 0.3 * c12);   // area 0.2: factor 0.5 + 0.2; 43.23
  EXPECT_NEAR(scores[0], 0.0f, 1e-3);
  EXPECT_EQ(scores[1], 255.0f);
  EXPECT_NEAR(scores[2], 255 * (s2 - s0) / (s1 - s0), 1e-3);  // 146.48
}

// The location weight of a region is the mean of the location map over its pixels: an interior
// 2 x 2 block over the values 1, 0.5, 0.25, 0.25 has 0.5 (frame weight 1); the rest of an 8 x 8
// image, 28 ring pixels at 0 and 32 at 1, has 32/60 and, covering the frame, weight 0.5.
TEST(ScoreRegions, LocationWeightIsTheMeanOverTheRegion) {
  CueScale scale(8, 8, PaintBlocks(8, 8, {{3, 3, 5, 5, 1}}));
  cv::Mat& location = scale.location;
  location.setTo(0.0f);
  location(cv::Rect(1, 1, 6, 6)).setTo(1.0f);
  location.at<float>(3, 4) = 0.5f;
  location.at<float>(4, 3) = 0.25f;
  location.at<float>(4, 4) = 0.25f;
  scale.SetColour(1, 200, 40, 40);
  scale.Score(0, 3);
  EXPECT_FLOAT_EQ(scale.buffers.centerMean[0], 32.0f / 60.0f);
  EXPECT_FLOAT_EQ(scale.buffers.centerMean[1], 0.5f);
  EXPECT_FLOAT_EQ(scale.buffers.priorWeight[0], 0.5f * 32.0f / 60.0f);
  EXPECT_FLOAT_EQ(scale.buffers.priorWeight[1], 0.5f);
}

// Each region's location sum has its pixels' additions in raster order, whatever the number and
// sizes of the regions (here seven, scattered over many runs, the largest not the first), as a
// scan of the map adds them; values of both signs, so that another order gives other floats.
TEST(ScoreRegions, LocationSumsAddThePixelsInRasterOrder) {
  const int rows = 23, cols = 31;
  std::vector<int> labels(static_cast<size_t>(rows) * cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      labels[y * cols + x] = x > 20 && y > 5                  ? 3
                             : ((x / 3) * 5 + y / 4) % 7 == 3 ? 0
                                                              : (x + 2 * y) % 7;
  CueScale scale(rows, cols, labels);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  float* location = scale.location.ptr<float>();
  for (int p = 0; p < rows * cols; ++p) location[p] = value(rng);
  scale.Score(0, 3);
  const int n = static_cast<int>(scale.regions.size());
  ASSERT_EQ(n, 7);
  std::vector<float> sum(n, 0.0f);
  std::vector<int> size(n, 0);
  const int* map = scale.labelMap.ptr<int>();
  for (int p = 0; p < rows * cols; ++p) {
    sum[map[p]] += location[p];
    ++size[map[p]];
  }
  for (int i = 0; i < n; ++i) {
    const float mean = sum[i] / static_cast<float>(size[i]);
    EXPECT_EQ(scale.buffers.centerMean[i], mean > 0.0f ? mean : 0.0f) << "region " << i;
  }
}

TEST(ScoreRegions, NonPositiveMeanLocationGivesZeroPrior) {
  CueScale scale(8, 8, PaintBlocks(8, 8, {{0, 0, 8, 1, 1}}));
  float* location = scale.location.ptr<float>();
  for (int x = 0; x < 8; ++x) location[x] = -10.0f;
  scale.Score(0, 3);
  EXPECT_EQ(scale.buffers.centerMean[1], 0.0f);
  EXPECT_EQ(scale.buffers.priorWeight[1], 0.0f);
}

// Images one pixel high or wide: the frame rows (columns) are clamped into the image, so the
// only row of a one-row image is counted four times per column.
TEST(ScoreRegions, ThinImagesCountTheFrameInsideTheImage) {
  CueScale row(1, 6, {0, 0, 1, 1, 2, 2}, -10.0f);
  const std::vector<float> scores = row.Score(0, 3);
  EXPECT_EQ(std::vector<int>(row.buffers.borderCount.begin(), row.buffers.borderCount.end()),
            (std::vector<int>{10, 8, 10}));
  EXPECT_EQ(scores, std::vector<float>(3, 255.0f));  // location -10 everywhere: no prior left

  CueScale column(6, 1, {0, 0, 1, 1, 2, 2});
  column.Score(1, 17);
  EXPECT_EQ(std::vector<int>(column.buffers.borderCount.begin(), column.buffers.borderCount.end()),
            (std::vector<int>{10, 8, 10}));

  for (const cv::Size size : {cv::Size(2, 1), cv::Size(1, 2), cv::Size(5, 2), cv::Size(2, 5)}) {
    std::vector<int> labels(size.area());
    for (size_t p = 0; p < labels.size(); ++p) labels[p] = static_cast<int>(p % 2);
    CueScale thin(size.height, size.width, labels);
    thin.SetColour(1, 250, 10, 10);
    for (float score : thin.Score(2, 33)) {
      EXPECT_GE(score, 0.0f) << size;
      EXPECT_LE(score, 255.0f) << size;
    }
  }
}

// A seeded image of 8 x 8 blocks with random labels (some regions in several pieces), random
// colours and a central location map with a -10 frame.
struct RandomScene {
  static constexpr int kRows = 48, kCols = 64;
  std::vector<int> labels;
  std::vector<unsigned char> colours;
  explicit RandomScene(int labelCount, unsigned seed) {
    std::mt19937 rng(seed);
    labels.resize(kRows * kCols);
    std::vector<int> cell((kRows / 8) * (kCols / 8));
    for (int& c : cell) c = static_cast<int>(rng() % labelCount);
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) labels[y * kCols + x] = cell[(y / 8) * (kCols / 8) + x / 8];
    // a few single pixels scattered, so sizes differ
    for (int k = 0; k < 40; ++k)
      labels[rng() % labels.size()] = static_cast<int>(rng() % labelCount);
    colours.resize(3 * labelCount);
    for (unsigned char& b : colours) b = static_cast<unsigned char>(rng() % 256);
  }
  void Fill(CueScale& scale) const {
    for (size_t r = 0; r < scale.regions.size(); ++r) {
      // colour of the library label the region came from: the label at its first pixel
      const cv::Point p = scale.regions[r]->pixels.front();
      const int label = labels[p.y * kCols + p.x];
      scale.SetColour(static_cast<int>(r), colours[3 * label], colours[3 * label + 1],
                      colours[3 * label + 2]);
    }
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kCols; ++x) {
        const float dx = (x - kCols / 2.0f) / kCols, dy = (y - kRows / 2.0f) / kRows;
        const bool frame = x == 0 || y == 0 || x == kCols - 1 || y == kRows - 1;
        scale.location.at<float>(y, x) = frame ? -10.0f : std::exp(-4.0f * (dx * dx + dy * dy));
      }
    }
  }
};

// Keeping the pair matrices for inspection, keeping the pair distances between the two pair
// loops or asking for them again: the scores must not change by a bit.
TEST(ScoreRegions, KeptOrRecomputedPairValuesGiveTheSameScores) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const RandomScene scene(30, seed);
    CueScale scale(RandomScene::kRows, RandomScene::kCols, scene.labels);
    scene.Fill(scale);
    const size_t n = scale.regions.size();
    const size_t pairs = n * (n - 1) / 2;
    for (int s = 0; s < 3; ++s) {
      const int segmentationScale = 3 + 14 * s;
      const std::vector<float> kept = scale.Score(s, segmentationScale, true, pairs);
      ASSERT_EQ(scale.buffers.colorDistance.size(), n * n);
      ASSERT_EQ(scale.buffers.distances.size(), pairs);
      const std::vector<float> recomputed = scale.Score(s, segmentationScale, false, pairs - 1);
      ASSERT_TRUE(scale.buffers.colorDistance.empty());
      ASSERT_TRUE(scale.buffers.distances.empty());
      ASSERT_EQ(kept.size(), recomputed.size());
      EXPECT_EQ(0, std::memcmp(kept.data(), recomputed.data(), n * sizeof(float)))
          << "seed " << seed << " scale " << s;
    }
  }
}

// Buffers sized for a larger scale (as the pipeline does for all three) give the same scores.
TEST(ScoreRegions, LargerBuffersGiveTheSameScores) {
  const RandomScene scene(25, 7);
  CueScale scale(RandomScene::kRows, RandomScene::kCols, scene.labels);
  scene.Fill(scale);
  const std::vector<float> exact = scale.Score(1, 17);
  const int n = static_cast<int>(scale.regions.size());
  for (std::size_t budget : {kDefaultPairDistanceBudget, std::size_t{0}}) {
    CueBuffers large;
    AllocCueBuffers(large, n + 50, false, budget);
    const std::unique_ptr<float[]> scores = ScoreRegions(
        1, scale.regions, scale.labelMap, scale.colours.data(), scale.location, 17, large);
    EXPECT_EQ(0, std::memcmp(exact.data(), scores.get(), n * sizeof(float))) << budget;
    ReleaseCueBuffers(large);
  }
  for (float v : exact) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 255.0f);
  }
}

// Every build of the row values (plain, and the vector lanes this processor has) gives the plain
// build's bits, on rows of every length around the vector width and on values across their range:
// colour distances 0 .. 102400 (whole numbers), centroid distances 0 .. 2, touching or not.
TEST(CueRowKernels, EveryBuildGivesThePlainBuildsBits) {
  std::mt19937 rng(5);
  for (int m : {0, 1, 3, 4, 5, 8, 13, 64, 257}) {
    std::vector<float> colour(m), distance(m), plainOut(m), out(m);
    std::vector<unsigned char> touching(m);
    for (int k = 0; k < m; ++k) {
      colour[k] = static_cast<float>(rng() % 102401);
      distance[k] = static_cast<float>(rng() % 1000000) / 500000.0f;
      touching[k] = rng() % 3 == 0;
    }
    if (m > 0) colour[0] = 0.0f;
    for (float sigma : {0.04f, 0.12f, 0.25f, 0.5f, 2.0f}) {
      const CueRowKernels plain = CueRowKernelsAt(0);
      for (int b = 0; b < CueRowKernelCount(); ++b) {
        const CueRowKernels rows = CueRowKernelsAt(b);
        plain.contrast(colour.data(), distance.data(), sigma, plainOut.data(), m);
        rows.contrast(colour.data(), distance.data(), sigma, out.data(), m);
        EXPECT_TRUE(m == 0 || std::memcmp(plainOut.data(), out.data(), m * sizeof(float)) == 0)
            << "contrast, build " << b << ", m " << m << ", sigma " << sigma;
        plain.smoothing(colour.data(), distance.data(), touching.data(), sigma, plainOut.data(), m);
        rows.smoothing(colour.data(), distance.data(), touching.data(), sigma, out.data(), m);
        EXPECT_TRUE(m == 0 || std::memcmp(plainOut.data(), out.data(), m * sizeof(float)) == 0)
            << "smoothing, build " << b << ", m " << m << ", sigma " << sigma;
      }
    }
  }
}

}  // namespace

}  // namespace vistrel
