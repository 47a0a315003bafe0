#include "metrics.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

constexpr double kTight = 1e-12;
// F of P = 0.5, R = 1: what every map scores at t = 0 on a half-foreground mask
const double kFHalfPrecision = 1.3 * 0.5 / (0.3 * 0.5 + 1.0);

// Half of the 2 x 4 image is foreground: the left two columns.
cv::Mat HalfMask() { return Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0}); }

ImageScores Score(const cv::Mat& map, const cv::Mat& mask) {
  return ScoreImage(NormalizeMap(map), BinarizeMask(mask));
}

TEST(FMeasure, WeighsPrecisionAboveRecall) {
  struct Case {
    double p, r, f;
  };
  for (Case c : std::initializer_list<Case>{{1, 1, 1},
                                            {0, 0, 0},
                                            {1, 0, 0},
                                            {0, 1, 0},
                                            {0.5, 0.5, 0.5},
                                            {0.5, 1, 0.65 / 1.15},
                                            {1, 0.5, 0.65 / 0.8}}) {
    EXPECT_NEAR(FMeasure(c.p, c.r), c.f, kTight) << "P " << c.p << " R " << c.r;
  }
}

TEST(BinarizeMask, ForegroundFrom128) {
  cv::Mat binary = BinarizeMask(Grey(1, 5, {0, 127, 128, 200, 255}));
  ASSERT_EQ(binary.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(binary != Grey(1, 5, {0, 0, 1, 1, 1})), 0);
}

TEST(NormalizeMap, StretchesOwnRangeOntoUnitInterval) {
  cv::Mat fromBytes = NormalizeMap(Grey(1, 3, {50, 100, 150}));
  ASSERT_EQ(fromBytes.type(), CV_64FC1);
  EXPECT_DOUBLE_EQ(fromBytes.at<double>(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(fromBytes.at<double>(0, 1), 0.5);
  EXPECT_DOUBLE_EQ(fromBytes.at<double>(0, 2), 1.0);

  cv::Mat floats = (cv::Mat_<float>(1, 3) << -2.0f, 0.0f, 6.0f);
  cv::Mat fromFloats = NormalizeMap(floats);
  EXPECT_DOUBLE_EQ(fromFloats.at<double>(0, 1), 0.25);

  cv::Mat flat = NormalizeMap(cv::Mat(3, 2, CV_8UC1, cv::Scalar(90)));
  EXPECT_EQ(cv::countNonZero(flat), 0);
}

// Hand-worked figures on the half mask. Every map reaches P = 0.5, R = 1 at t = 0 (all pixels
// salient); what differs is the rest of the curve.
TEST(ScoreImage, PerfectInvertedAndFlatMaps) {
  ImageScores perfect = Score(HalfMask(), HalfMask());
  EXPECT_NEAR(perfect.mae, 0.0, kTight);
  EXPECT_NEAR(perfect.precision[0], 0.5, kTight);
  EXPECT_NEAR(perfect.recall[0], 1.0, kTight);
  for (int t : {1, 128, 255}) {
    EXPECT_NEAR(perfect.precision[t], 1.0, kTight) << t;
    EXPECT_NEAR(perfect.recall[t], 1.0, kTight) << t;
  }
  EXPECT_NEAR(perfect.adaptiveThreshold, 255.0, kTight);  // 2 x mean 127.5, at the cap
  EXPECT_NEAR(perfect.adaptiveF, 1.0, kTight);

  cv::Mat inverted = 255 - HalfMask();
  ImageScores worst = Score(inverted, HalfMask());
  EXPECT_NEAR(worst.mae, 1.0, kTight);
  for (int t : {1, 128, 255}) {
    EXPECT_NEAR(worst.precision[t], 0.0, kTight) << t;
    EXPECT_NEAR(worst.recall[t], 0.0, kTight) << t;
  }
  EXPECT_NEAR(worst.adaptiveF, 0.0, kTight);

  // normalised to all 0: everything salient at t = 0, nothing above, where precision counts as 1
  ImageScores flat = Score(cv::Mat(2, 4, CV_8UC1, cv::Scalar(90)), HalfMask());
  EXPECT_NEAR(flat.mae, 0.5, kTight);
  EXPECT_NEAR(flat.precision[1], 1.0, kTight);
  EXPECT_NEAR(flat.recall[1], 0.0, kTight);
  EXPECT_NEAR(flat.adaptiveThreshold, 0.0, kTight);
  EXPECT_NEAR(flat.adaptivePrecision, 0.5, kTight);
  EXPECT_NEAR(flat.adaptiveRecall, 1.0, kTight);
  EXPECT_NEAR(flat.adaptiveF, kFHalfPrecision, kTight);
}

// Foreground values 255 200 150 50, background 127 0 127 0 (already spanning 0-255).
TEST(ScoreImage, GradedMapAtEachSideOfItsValues) {
  cv::Mat map = Grey(2, 4, {255, 200, 127, 0, 150, 50, 127, 0});
  ImageScores s = Score(map, HalfMask());
  EXPECT_NEAR(s.mae, (55 + 105 + 205 + 127 + 127) / (255.0 * 8), kTight);
  struct Point {
    int t;
    double p, r;
  };
  for (Point c : std::initializer_list<Point>{{0, 4 / 8.0, 1.0},
                                              {50, 4 / 6.0, 1.0},
                                              {51, 3 / 5.0, 0.75},
                                              {127, 3 / 5.0, 0.75},
                                              {128, 1.0, 0.75},
                                              {150, 1.0, 0.75},
                                              {151, 1.0, 0.5},
                                              {255, 1.0, 0.25}}) {
    EXPECT_NEAR(s.precision[c.t], c.p, kTight) << "t " << c.t;
    EXPECT_NEAR(s.recall[c.t], c.r, kTight) << "t " << c.t;
  }
  // mean 909 / 8 = 113.625, threshold 227.25: only 255 is salient
  EXPECT_NEAR(s.adaptiveThreshold, 227.25, kTight);
  EXPECT_NEAR(s.adaptivePrecision, 1.0, kTight);
  EXPECT_NEAR(s.adaptiveRecall, 0.25, kTight);
  EXPECT_NEAR(s.adaptiveF, 1.3 * 0.25 / (0.3 + 0.25), kTight);
}

TEST(ScoreImage, AdaptiveThresholdCappedAtTheMapMaximum) {
  // mean 191.25: twice that lies above every pixel, so the cap at 255 decides
  ImageScores s = Score(Grey(2, 4, {255, 255, 255, 0, 255, 255, 0, 255}), HalfMask());
  EXPECT_NEAR(s.adaptiveThreshold, 255.0, kTight);
  EXPECT_NEAR(s.adaptivePrecision, 4 / 6.0, kTight);
  EXPECT_NEAR(s.adaptiveRecall, 1.0, kTight);
}

// A pixel of value v in a 0-255 map is salient at t = v and not at v + 1, whatever rounding
// the normalisation did; and a map of another range is cut at the same fractions.
TEST(ScoreImage, ThresholdIsInclusiveForEveryLevel) {
  cv::Mat mask = Grey(1, 3, {0, 255, 0});
  for (int v = 1; v <= 254; ++v) {
    ImageScores s = Score(Grey(1, 3, {0, v, 255}), mask);
    ASSERT_EQ(s.recall[v], 1.0) << v;
    ASSERT_EQ(s.recall[v + 1], 0.0) << v;
  }
  cv::Mat floats = (cv::Mat_<float>(1, 3) << 0.0f, 1.0f, 2.0f);  // middle at 127.5
  ImageScores s = Score(floats, mask);
  EXPECT_EQ(s.recall[127], 1.0);
  EXPECT_EQ(s.recall[128], 0.0);
}

TEST(ScoreImage, EmptyMaskHasNothingToMiss) {
  ImageScores flat = Score(cv::Mat(2, 2, CV_8UC1, cv::Scalar(3)), cv::Mat::zeros(2, 2, CV_8UC1));
  EXPECT_NEAR(flat.mae, 0.0, kTight);
  EXPECT_NEAR(flat.recall[0], 1.0, kTight);
  EXPECT_NEAR(flat.precision[0], 0.0, kTight);  // all salient, none right
  EXPECT_NEAR(FMeasure(flat.precision[1], flat.recall[1]), 1.0, kTight);
}

TEST(ResizeMapBilinear, KeepsFractionalValues) {
  // a 255 | 0 edge doubled in width: the two columns beside the edge get 3/4 and 1/4
  cv::Mat resized = ResizeMapBilinear(Grey(1, 4, {255, 255, 0, 0}), cv::Size(8, 2));
  ASSERT_EQ(resized.type(), CV_64FC1);
  ASSERT_EQ(resized.size(), cv::Size(8, 2));
  const double expected[] = {255, 255, 255, 191.25, 63.75, 0, 0, 0};
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(resized.at<double>(1, x), expected[x], kTight) << x;
}

TEST(SummarizeImages, AveragesCurvesBeforeTakingTheirMaximum) {
  ImageScores perfect = Score(HalfMask(), HalfMask());
  ImageScores inverted = Score(255 - HalfMask(), HalfMask());
  MethodSummary s = SummarizeImages({perfect, inverted});
  EXPECT_EQ(s.images, 2);
  EXPECT_NEAR(s.mae, 0.5, kTight);
  EXPECT_NEAR(s.precision[1], 0.5, kTight);
  EXPECT_NEAR(s.recall[1], 0.5, kTight);
  EXPECT_NEAR(s.f[1], 0.5, kTight);
  // the averaged curve peaks at t = 0; the mean of the per-image maxima would be higher
  EXPECT_NEAR(s.maxF, kFHalfPrecision, kTight);
  EXPECT_EQ(s.maxFThreshold, 0);
  EXPECT_NEAR(s.meanF, (kFHalfPrecision + 255 * 0.5) / 256, kTight);
  EXPECT_NEAR(s.adaptiveF, 0.5, kTight);

  MethodSummary alone = SummarizeImages({perfect});
  EXPECT_NEAR(alone.maxF, 1.0, kTight);
  EXPECT_EQ(alone.maxFThreshold, 1);
  EXPECT_NEAR(alone.meanF, (kFHalfPrecision + 255) / 256, kTight);

  MethodSummary none = SummarizeImages({});
  EXPECT_EQ(none.images, 0);
  EXPECT_EQ(none.maxF, 0.0);
}

}  // namespace
