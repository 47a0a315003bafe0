#include "over_segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "test_support.h"

namespace vistrel {

namespace {

cv::Mat ToLab(const cv::Mat& bgr) {
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  return lab;
}

float LabDistance(const cv::Vec3b& p, const cv::Vec3b& q) {
  const float dl = (p[0] - q[0]) * (100.0f / 255.0f);
  const float da = static_cast<float>(p[1] - q[1]);
  const float db = static_cast<float>(p[2] - q[2]);
  return std::sqrt(dl * dl + da * da + db * db);
}

TEST(ColourGradient, StepEdgeGivesColourDifferenceBesideTheStep) {
  for (const cv::Size size : {cv::Size(8, 5), cv::Size(8, 1)}) {
    cv::Mat image(size, CV_8UC3, cv::Scalar(30, 160, 90));
    image.colRange(4, 8).setTo(cv::Scalar(200, 40, 120));
    const cv::Mat lab = ToLab(image);
    const float step = LabDistance(lab.at<cv::Vec3b>(0, 0), lab.at<cv::Vec3b>(0, 7));
    const cv::Mat g = ColourGradient(lab);
    ASSERT_EQ(g.type(), CV_32FC1);
    ASSERT_EQ(g.size(), size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const float expected = (x == 3 || x == 4) ? step : 0.0f;
        EXPECT_NEAR(g.at<float>(y, x), expected, 1e-3f * step) << size << " at " << x << "," << y;
      }
    }
  }
}

TEST(ColourGradient, ConstantImageAndSinglePixelAreFlat) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 6), cv::Size(9, 4)}) {
    const cv::Mat g = ColourGradient(ToLab(cv::Mat(size, CV_8UC3, cv::Scalar(12, 200, 77))));
    EXPECT_EQ(cv::countNonZero(g), 0) << size;
  }
}

struct ImageCase {
  const char* name;
  cv::Mat image;
};

class OverSegmentTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(OverSegmentTest, LabelsEveryPixelDenselyInConnectedRegions) {
  cv::Mat labels;
  const int n = segtest::OverSegment(ToLab(GetParam().image), 7, labels);
  ASSERT_EQ(labels.size(), GetParam().image.size());
  segtest::ExpectDenseConnected(labels);
  EXPECT_EQ(segtest::DenseLabelCount(labels), n);
}

INSTANTIATE_TEST_SUITE_P(
    Images, OverSegmentTest,
    ::testing::Values(ImageCase{"shapes", segtest::ShapesImage(96, 72, 6.0, 1)},
                      ImageCase{"noise", segtest::NoiseImage(41, 29, 2)},
                      ImageCase{"pixel", segtest::NoiseImage(1, 1, 3)},
                      ImageCase{"row", segtest::NoiseImage(17, 1, 4)},
                      ImageCase{"column", segtest::NoiseImage(1, 17, 5)},
                      ImageCase{"two", segtest::NoiseImage(2, 2, 6)}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST(OverSegment, BordersFollowColourEdges) {
  // mild noise inside flat shapes: no region may straddle two shapes
  cv::Mat truth;
  const cv::Mat image = segtest::ShapesImage(160, 120, 4.0, 7, &truth);
  cv::Mat labels;
  const int n = segtest::OverSegment(ToLab(image), 7, labels);
  std::vector<int> shapeOf(n, -1);
  int mixed = 0;
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) {
      int& shape = shapeOf[labels.at<int>(y, x)];
      if (shape < 0) shape = truth.at<int>(y, x);
      if (shape != truth.at<int>(y, x)) ++mixed;
    }
  }
  EXPECT_EQ(mixed, 0);
}

TEST(OverSegment, ConstantImageIsOneRegion) {
  cv::Mat labels;
  EXPECT_EQ(
      segtest::OverSegment(ToLab(cv::Mat(23, 31, CV_8UC3, cv::Scalar(90, 90, 200))), 7, labels), 1);
  EXPECT_EQ(cv::countNonZero(labels), 0);
}

TEST(OverSegment, MarkerWindowBoundsTheRegionCount) {
  // markers of different gradients lie at least (window + 1) / 2 apart in x or y
  const cv::Mat lab = ToLab(segtest::NoiseImage(120, 90, 11));
  int previous = 120 * 90 + 1;
  for (int window : {3, 5, 7, 9, 15}) {
    cv::Mat labels;
    const int n = segtest::OverSegment(lab, window, labels);
    const int spacing = (window + 1) / 2;
    const int bound = ((120 + spacing - 1) / spacing) * ((90 + spacing - 1) / spacing);
    EXPECT_LE(n, bound) << "window " << window;
    EXPECT_LT(n, previous) << "window " << window;
    previous = n;
  }
}

TEST(OverSegment, RejectsEvenOrTinyWindows) {
  const cv::Mat lab = ToLab(segtest::NoiseImage(8, 8, 1));
  cv::Mat labels;
  EXPECT_THROW(segtest::OverSegment(lab, 6, labels), cv::Exception);
  EXPECT_THROW(segtest::OverSegment(lab, 1, labels), cv::Exception);
}

}  // namespace

}  // namespace vistrel
