#include "guided_segmentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "test_support.h"
#include "vistrel/segment_image.h"

namespace vistrel {

namespace {

constexpr int kScaleCount = 3;
const int kAreas[kScaleCount] = {9, 289, 1089};
const int kScales[kScaleCount] = {3, 17, 33};

// A two-scale segmentation of an 8 x 8 photo that keeps the rules for sides {2, 4}: the four 4 x 4
// quadrants, then the left and right halves.
struct Fixture {
  cv::Mat image;
  cv::Mat labelMaps[2];
  cv::Mat segmentImages[2];
  int areas[2] = {4, 16};
  int scales[2] = {2, 4};

  Fixture() {
    image.create(8, 8, CV_8UC3);
    cv::randu(image, 0, 256);
    labelMaps[0].create(8, 8, CV_32SC1);
    labelMaps[1].create(8, 8, CV_32SC1);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        labelMaps[0].at<int>(y, x) = 2 * (y / 4) + x / 4;
        labelMaps[1].at<int>(y, x) = x / 4;
      }
    }
    Paint();
  }
  void Paint() {
    for (int s = 0; s < 2; ++s) segmentImages[s] = MeanColours(image, labelMaps[s]);
  }
  std::string Breach() const {
    return FirstRuleBreach(image, labelMaps, segmentImages, areas, scales, 2);
  }
};

struct BreachCase {
  const char* name;
  std::function<void(Fixture&)> spoil;
  const char* expected;  // part of the description, "" when the rules hold
};

class FirstRuleBreachTest : public ::testing::TestWithParam<BreachCase> {};

TEST_P(FirstRuleBreachTest, NamesTheBrokenRule) {
  Fixture fixture;
  GetParam().spoil(fixture);
  const std::string breach = fixture.Breach();
  if (std::string(GetParam().expected).empty()) {
    EXPECT_EQ(breach, "");
  } else {
    EXPECT_NE(breach.find(GetParam().expected), std::string::npos) << breach;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRuleBreachTest,
    ::testing::Values(
        BreachCase{"RulesKept", [](Fixture&) {}, ""},
        BreachCase{"LabelUnused",
                   [](Fixture& f) {
                     f.labelMaps[0].setTo(4, f.labelMaps[0] == 3);
                     f.Paint();
                   },
                   "scale 0: label 3 unused"},
        BreachCase{"RegionInTwoPieces",
                   [](Fixture& f) {
                     // the halves become the two diagonals of quadrants, touching at a corner
                     f.labelMaps[1] = f.labelMaps[0].clone();
                     f.labelMaps[1].setTo(0, f.labelMaps[0] == 3);
                     f.labelMaps[1].setTo(1, f.labelMaps[0] == 2);
                     f.Paint();
                   },
                   "scale 1: 4 4-connected pieces for 2 regions"},
        BreachCase{"SquareTooNarrow", [](Fixture& f) { f.scales[1] = 5; }, "square of side 4"},
        BreachCase{"TooFewPixels", [](Fixture& f) { f.areas[1] = 33; }, "has 32 pixels"},
        BreachCase{"FinerRegionSplit",
                   [](Fixture& f) {
                     f.scales[1] = 2;
                     f.areas[1] = 4;
                     for (int y = 0; y < 8; ++y) {
                       for (int x = 0; x < 8; ++x) f.labelMaps[1].at<int>(y, x) = x < 3 ? 0 : 1;
                     }
                     f.Paint();
                   },
                   "scale 1: a finer region is split"},
        BreachCase{"ColourNotTheMean",
                   [](Fixture& f) {
                     cv::Vec3b& colour = f.segmentImages[1].at<cv::Vec3b>(5, 6);
                     colour[2] = static_cast<uchar>(colour[2] ^ 1);
                   },
                   "scale 1: segment image"},
        BreachCase{"OnlyRegionMayBeSmall",
                   [](Fixture& f) {
                     f.labelMaps[1].setTo(0);
                     f.scales[1] = 9;
                     f.areas[1] = 81;
                     f.Paint();
                   },
                   ""}),
    [](const ::testing::TestParamInfo<BreachCase>& info) { return std::string(info.param.name); });

TEST(FirstRuleBreach, AcceptsTheSegmentationsOwnOutput) {
  const cv::Mat image = segtest::ShapesImage(160, 120, 6.0, 3);
  cv::Mat labelMaps[kScaleCount], segmentImages[kScaleCount];
  SegmentImage(image, labelMaps, segmentImages, kAreas, kScales, kScaleCount, 7, 6.5f);
  EXPECT_EQ(FirstRuleBreach(image, labelMaps, segmentImages, kAreas, kScales, kScaleCount), "");
}

// Fraction of pixels whose region's majority side is their own.
double Accuracy(const cv::Mat& labels, const cv::Mat& object) {
  const int count = segtest::DenseLabelCount(labels);
  std::vector<int> inside(count, 0), total(count, 0);
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) {
      ++total[labels.at<int>(y, x)];
      if (object.at<uchar>(y, x)) ++inside[labels.at<int>(y, x)];
    }
  }
  long right = 0;
  for (int r = 0; r < count; ++r) right += std::max(inside[r], total[r] - inside[r]);
  return static_cast<double>(right) / static_cast<double>(labels.total());
}

struct MaskCase {
  const char* name;
  CoarseBorders coarse;
  int radius;  // of the object disc, centred on a shape's edge so that basins straddle it
};

class SegmentAlongMaskTest : public ::testing::TestWithParam<MaskCase> {};

// Labels that pixels of the object carry.
int LabelsOnObject(const cv::Mat& labels, const cv::Mat& object) {
  std::vector<int> seen;
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) {
      if (object.at<uchar>(y, x) &&
          std::find(seen.begin(), seen.end(), labels.at<int>(y, x)) == seen.end())
        seen.push_back(labels.at<int>(y, x));
    }
  }
  return static_cast<int>(seen.size());
}

// A disc wide enough for every scale's square ends up with regions of one side only; a disc too
// narrow for the coarse squares, but not for the finest, is followed at the finest scale and goes
// whole into one region at the coarse ones, never in part.
TEST_P(SegmentAlongMaskTest, KeepsTheRulesAndFollowsTheMaskWhereTheyAllow) {
  const MaskCase& param = GetParam();
  const cv::Mat image = segtest::ShapesImage(200, 150, 6.0, 5);
  cv::Mat object = cv::Mat::zeros(image.size(), CV_8UC1);
  cv::circle(object, {100, 56}, param.radius, cv::Scalar(255), cv::FILLED);
  cv::Mat labelMaps[kScaleCount], segmentImages[kScaleCount];
  SegmentAlongMask(image, object, param.coarse, kAreas, kScales, kScaleCount, 7, 6.5f, labelMaps,
                   segmentImages);
  ASSERT_EQ(FirstRuleBreach(image, labelMaps, segmentImages, kAreas, kScales, kScaleCount), "");
  const bool wide = param.radius >= 30;
  EXPECT_DOUBLE_EQ(Accuracy(labelMaps[0], object), 1.0);
  EXPECT_GT(LabelsOnObject(labelMaps[0], object), 1);
  for (int s = 1; s < kScaleCount; ++s) {
    if (wide) {
      EXPECT_DOUBLE_EQ(Accuracy(labelMaps[s], object), 1.0) << "scale " << s;
    } else {
      EXPECT_EQ(LabelsOnObject(labelMaps[s], object), 1) << "scale " << s;
      EXPECT_LT(Accuracy(labelMaps[s], object), 1.0) << "scale " << s;
    }
    // every border within a side dissolved: one region for each side that holds the square
    if (param.coarse == CoarseBorders::kAll && wide) {
      EXPECT_EQ(segtest::DenseLabelCount(labelMaps[s]), 2) << "scale " << s;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, SegmentAlongMaskTest,
    ::testing::Values(MaskCase{"WideObjectWeakBorders", CoarseBorders::kWeak, 34},
                      MaskCase{"WideObjectAllBorders", CoarseBorders::kAll, 34},
                      MaskCase{"NarrowObjectWeakBorders", CoarseBorders::kWeak, 8},
                      MaskCase{"NarrowObjectAllBorders", CoarseBorders::kAll, 8}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace vistrel
