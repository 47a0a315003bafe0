#include "domain_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "domain_transform_kernels.h"
#include "test_support.h"

namespace vistrel {

namespace {

constexpr float kSigmaSpatial = 3060.0f;
constexpr float kSigmaRange = 20.4f;

cv::Mat RandomImage(int rows, int cols, uint64_t seed) {
  cv::Mat image(rows, cols, CV_32FC3);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, 0.0f, 255.0f);
  return image;
}

cv::Mat Filtered(const cv::Mat& input) {
  cv::Mat output;
  DomainTransformFilter(input, output, kSigmaSpatial, kSigmaRange);
  return output;
}

double MaxDifference(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

}  // namespace

TEST(BackwardDifferences, SubtractsLeftAndUpperNeighbourWithZeroFirstLine) {
  cv::Mat image = (cv::Mat_<float>(2, 3) << 1, 4, 9, 16, 25, 36);
  cv::Mat dx, dy;
  BackwardDifferences(image, dx, dy);
  EXPECT_EQ(MaxDifference(dx, (cv::Mat_<float>(2, 3) << 0, 3, 5, 0, 9, 11)), 0.0);
  EXPECT_EQ(MaxDifference(dy, (cv::Mat_<float>(2, 3) << 0, 0, 0, 15, 21, 27)), 0.0);
}

TEST(DomainTransformDerivatives, SumsChannelDifferencesScaledBySigmaRatio) {
  cv::Mat image(2, 2, CV_32FC3, cv::Scalar(0, 0, 0));
  image.at<cv::Vec3f>(0, 1) = cv::Vec3f(1, -2, 3);  // |.| summed: 6
  image.at<cv::Vec3f>(1, 0) = cv::Vec3f(0.5f, 0, 0);
  cv::Mat dH, dV;
  DomainTransformDerivatives(image, kSigmaSpatial, kSigmaRange, dH, dV);
  ASSERT_EQ(dH.type(), CV_32FC1);
  const float ratio = kSigmaSpatial / kSigmaRange;
  EXPECT_EQ(ratio, 150.0f);
  EXPECT_EQ(MaxDifference(dH, (cv::Mat_<float>(2, 2) << 1, ratio * 6 + 1, 1, ratio * 0.5f + 1)),
            0.0);
  EXPECT_EQ(MaxDifference(dV, (cv::Mat_<float>(2, 2) << 1, 1, ratio * 0.5f + 1, ratio * 6 + 1)),
            0.0);
}

TEST(DomainTransformFilter, LeavesConstantAndSinglePixelImagesUnchanged) {
  for (const cv::Mat& image : {cv::Mat(9, 13, CV_32FC3, cv::Scalar(12.5, 200, 3)),
                               cv::Mat(1, 1, CV_32FC3, cv::Scalar(1, 2, 3))}) {
    EXPECT_EQ(MaxDifference(Filtered(image), image), 0.0);
  }
}

TEST(DomainTransformFilter, LineImagesAreFilteredAlongTheirOnlyDirection) {
  const cv::Mat row = RandomImage(1, 50, 3);
  const cv::Mat column = row.reshape(3, 50);
  // each pass across the missing direction leaves the image as it is
  cv::Mat untouched = row.clone();
  RecursiveFilterVertical(untouched, cv::Mat(1, 50, CV_32FC1, cv::Scalar(0.9f)));
  EXPECT_EQ(MaxDifference(untouched, row), 0.0);
  const cv::Mat filteredRow = Filtered(row);
  EXPECT_GT(MaxDifference(filteredRow, row), 0.0);
  EXPECT_EQ(MaxDifference(Filtered(column).reshape(3, 1), filteredRow), 0.0);
}

TEST(DomainTransformFilter, KeepsStepEdgeApartAndSmoothsFlatSides) {
  // colour differences across the step sum to 100 over the channels
  cv::Mat image(20, 40, CV_32FC3, cv::Scalar(10, 20, 30));
  image(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(60, 50, 10));
  cv::RNG rng(11);
  cv::Mat noise(20, 40, CV_32FC3);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.02);
  const cv::Mat out = Filtered(image + noise);
  for (int y = 0; y < 20; ++y) {
    const cv::Vec3f left = out.at<cv::Vec3f>(y, 19);
    const cv::Vec3f right = out.at<cv::Vec3f>(y, 20);
    EXPECT_NEAR(left[0], 10, 0.05);
    EXPECT_NEAR(right[0], 60, 0.05);
    EXPECT_NEAR(right[2], 10, 0.05);
  }
  // the noise is averaged away inside each side
  cv::Mat leftSide = out(cv::Rect(2, 2, 15, 16)).clone().reshape(1);
  cv::Scalar mean, deviation;
  cv::meanStdDev(leftSide.col(0), mean, deviation);
  EXPECT_LT(deviation[0], 0.005);
}

// Two pixels p, q side by side, worked in double from the filter's definition: the first
// iteration's sigma is sigma_H = sigma_s sqrt(3) 4 / sqrt(63) and its feedback a = exp(-sqrt(2) /
// sigma_H); the step between the two pixels has d = 1 + (sigma_s / sigma_r) |q - p| and weight
// V = a^d, squared before the second and the third iteration. Each iteration runs forwards
// (q += V (p - q)) and then back (p += V (q - p)).
struct PairCase {
  const char* name;
  float sigmaSpatial, sigmaRange;
  float p, q;
  double expectedP, expectedQ;  // rounded results of the worked computation, for the reader
};

std::pair<double, double> WorkedPair(const PairCase& c) {
  const double sigmaH = c.sigmaSpatial * std::sqrt(3.0) * 4.0 / std::sqrt(63.0);
  const double a = std::exp(-std::sqrt(2.0) / sigmaH);
  const double d = 1.0 + double(c.sigmaSpatial) / c.sigmaRange * std::fabs(double(c.q) - c.p);
  double weight = std::pow(a, d);
  double p = c.p, q = c.q;
  for (int iteration = 0; iteration < 3; ++iteration) {
    if (iteration > 0) weight *= weight;
    q += weight * (p - q);
    p += weight * (q - p);
  }
  return {p, q};
}

class DomainTransformPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(DomainTransformPair, MatchesTheWorkedThreeIterations) {
  const PairCase& c = GetParam();
  const auto [p, q] = WorkedPair(c);
  EXPECT_NEAR(p, c.expectedP, 1e-3);
  EXPECT_NEAR(q, c.expectedQ, 1e-3);
  // the same pair as a row (horizontal passes only) and as a column (vertical passes only)
  for (const cv::Mat& image : {cv::Mat((cv::Mat_<float>(1, 2) << c.p, c.q)),
                               cv::Mat((cv::Mat_<float>(2, 1) << c.p, c.q))}) {
    cv::Mat out;
    DomainTransformFilter(image, out, c.sigmaSpatial, c.sigmaRange);
    const float* v = out.ptr<float>();
    EXPECT_NEAR(v[0], p, 2e-5 * (1 + std::fabs(p))) << image.size();
    EXPECT_NEAR(v[1], q, 2e-5 * (1 + std::fabs(q))) << image.size();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomainTransformPair,
    ::testing::Values(
        // a huge range sigma makes d = 1: weights a, a^2, a^4 with sigma_H = 2.6186, a = 0.5827
        PairCase{"FeedbackOnlyFromTheSpatialSigma", 3.0f, 1e30f, 0.0f, 100.0f, 28.9956, 34.9404},
        // the pipeline's sigmas: ratio 150, d = 151 for one level; sigma_H = 2671.0, a^d = 0.9232
        PairCase{"PipelineSigmasOneLevelApart", 3060.0f, 20.4f, 10.0f, 11.0f, 10.0717, 10.0717},
        // ten levels: d = 1501, a^d = 0.4517
        PairCase{"PipelineSigmasTenLevelsApart", 3060.0f, 20.4f, 10.0f, 20.0f, 13.0409, 14.7903}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

TEST(DomainTransformFilter, OutOfPlaceEqualsInPlaceAndKeepsInput) {
  const cv::Mat input = RandomImage(31, 17, 5);
  const cv::Mat original = input.clone();
  const cv::Mat outOfPlace = Filtered(input);
  EXPECT_EQ(MaxDifference(input, original), 0.0);
  cv::Mat inPlace = input.clone();
  DomainTransformFilter(inPlace, inPlace, kSigmaSpatial, kSigmaRange);
  EXPECT_EQ(MaxDifference(inPlace, outOfPlace), 0.0);
}

}  // namespace vistrel

namespace vistrel {

namespace {

// The recursion as written, one float at a time: the reference for every build of the passes.
void ReferenceHorizontal(std::vector<float>& f, const std::vector<float>& w, int rows, int cols) {
  for (int y = 0; y < rows; ++y) {
    float* row = f.data() + static_cast<size_t>(y) * cols;
    const float* v = w.data() + static_cast<size_t>(y) * cols;
    for (int x = 1; x < cols; ++x) row[x] = row[x] + v[x] * (row[x - 1] - row[x]);
    for (int x = cols - 2; x >= 0; --x) row[x] = row[x] + v[x + 1] * (row[x + 1] - row[x]);
  }
}

void ReferenceVertical(std::vector<float>& f, const std::vector<float>& w, int rows, int cols) {
  for (int x = 0; x < cols; ++x) {
    for (int y = 1; y < rows; ++y) {
      float& here = f[static_cast<size_t>(y) * cols + x];
      here = here + w[static_cast<size_t>(y) * cols + x] * (f[(y - 1) * cols + x] - here);
    }
    for (int y = rows - 2; y >= 0; --y) {
      float& here = f[static_cast<size_t>(y) * cols + x];
      here = here + w[static_cast<size_t>(y + 1) * cols + x] * (f[(y + 1) * cols + x] - here);
    }
  }
}

std::vector<float> RandomValues(size_t n, float lo, float hi, uint64_t seed) {
  std::vector<float> values(n);
  cv::RNG rng(seed);
  for (float& v : values) v = rng.uniform(lo, hi);
  return values;
}

std::vector<float> BlockedRowWeights(const std::vector<float>& w, int rows, int cols) {
  std::vector<float> blocked(RowWeightsSize(rows, cols), 0.0f);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      blocked[static_cast<size_t>(y / kBlockRows) * cols * kBlockRows +
              static_cast<size_t>(x) * kBlockRows + y % kBlockRows] = w[y * cols + x];
  return blocked;
}

}  // namespace

// Every build of the passes (one lane, and the vector widths this processor has) gives the bits
// of the plain recursion, on sizes that leave partial row blocks and partial vector tiles.
TEST(FilterKernels, EveryBuildGivesThePlainRecursionsBits) {
  const cv::Size sizes[] = {{1, 1},   {1, 40},  {40, 1},  {7, 3},
                            {33, 17}, {64, 64}, {85, 70}, {130, 40}};
  for (int k = 0; k < FilterKernelCount(); ++k) {
    const FilterKernels kernels = FilterKernelsAt(k);
    for (const cv::Size size : sizes) {
      const int rows = size.height;
      const int cols = size.width;
      const size_t n = static_cast<size_t>(rows) * cols;
      const std::vector<float> image = RandomValues(n, 0.0f, 255.0f, 7 + n);
      const std::vector<float> weights = RandomValues(n, 0.0f, 1.0f, 11 + n);

      std::vector<float> expected = image;
      ReferenceHorizontal(expected, weights, rows, cols);
      std::vector<float> actual = image;
      const std::vector<float> blocked = BlockedRowWeights(weights, rows, cols);
      std::vector<float> scratch(static_cast<size_t>(cols) * kBlockRows);
      kernels.horizontal(actual.data(), blocked.data(), rows, cols, scratch.data());
      EXPECT_EQ(std::memcmp(actual.data(), expected.data(), n * sizeof(float)), 0)
          << "horizontal, build " << k << ", " << size;

      expected = image;
      ReferenceVertical(expected, weights, rows, cols);
      actual = image;
      kernels.vertical(actual.data(), weights.data(), rows, cols);
      EXPECT_EQ(std::memcmp(actual.data(), expected.data(), n * sizeof(float)), 0)
          << "vertical, build " << k << ", " << size;

      std::vector<float> squared = weights;
      kernels.square(squared.data(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(squared[i], weights[i] * weights[i]);
    }
  }
}

// The pipeline filters the 8-bit levels directly; that must be the float filter's bits after
// the usual conversions.
TEST(DomainTransformFilterLevels, EqualsFilteringAFloatCopyAndConvertingBack) {
  for (const cv::Size size :
       {cv::Size(1, 1), cv::Size(45, 1), cv::Size(1, 30), cv::Size(97, 61), cv::Size(160, 120)}) {
    cv::Mat levels(size, CV_8UC3);
    cv::RNG(size.area()).fill(levels, cv::RNG::UNIFORM, 0, 256);
    // flat patches and steps as well as noise
    levels(cv::Rect(0, 0, size.width / 2, size.height / 2)).setTo(cv::Scalar(30, 200, 90));
    cv::Mat asFloat;
    levels.convertTo(asFloat, CV_32F);
    DomainTransformFilter(asFloat, asFloat, kSigmaSpatial, kSigmaRange);
    cv::Mat expected;
    asFloat.convertTo(expected, CV_8U);
    cv::Mat actual;
    DomainTransformFilterLevels(levels, actual, kSigmaSpatial, kSigmaRange);
    ASSERT_EQ(actual.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0.0) << size;
    // in place gives the same
    DomainTransformFilterLevels(levels, levels, kSigmaSpatial, kSigmaRange);
    EXPECT_EQ(cv::norm(levels, expected, cv::NORM_INF), 0.0) << size;
  }
}

}  // namespace vistrel
