/*
 * Checks the location prior against hand-computed weights and frame counts, and the path from
 * photo to map by its properties and by comparison. RefineStageByStage repeats the pipeline's
 * stages in their order, each handing its output to the next, up to the refined scores of the
 * finest regions. Stretched again in a test, those scores predict the level of every pixel
 * ComputeSaliencyMap paints. Another test hands a ready segmentation to SaliencyMapOfSegmentation
 * and expects the map of the full run. Photos are synthetic with fixed seeds, so separate runs can
 * be compared exactly.
 */
#include "vistrel/saliency_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "message_passing.h"
#include "patch_tree.h"
#include "pipeline_stages.h"
#include "region_cues.h"
#include "region_list.h"
#include "test_support.h"
#include "vistrel/segment_image.h"

namespace vistrel {

TEST(BuildLocationWeights, FlatTopFallsOffWithMinusTenFrame) {
  const cv::Mat w = BuildLocationWeights(5, 5);
  ASSERT_EQ(w.type(), CV_32FC1);
  for (int i = 0; i < 5; ++i) {
    for (const cv::Point p : {cv::Point(i, 0), cv::Point(i, 4), cv::Point(0, i), cv::Point(4, i)})
      EXPECT_EQ(w.at<float>(p), -10.0f) << p;
  }
  // kernels of 7 entries, sigma 5/3: the entry one place from the centre flattens to
  // min(1, exp(-1 / (2 sigma^2)) / 0.8) = 1, the one two places away to exp(-0.72) / 0.8
  const double edge = std::exp(-4.0 / (2.0 * 25.0 / 9.0)) / 0.8;  // 0.6085
  // For 5 columns the profile keeps the 3 entries before the kernel's centre, 3, 2 and 1 places
  // away from it. The middle pixel therefore gets the entry one place away, exp(-0.18) / 0.8 =
  // 1.04 capped at 1, and never the centre entry itself.
  EXPECT_EQ(w.at<float>(2, 2), 1.0f);
  for (const cv::Point p : {cv::Point(1, 2), cv::Point(3, 2), cv::Point(2, 1), cv::Point(2, 3)})
    EXPECT_NEAR(w.at<float>(p), edge, 1e-6) << p;
  for (const cv::Point p : {cv::Point(1, 1), cv::Point(3, 1), cv::Point(1, 3), cv::Point(3, 3)})
    EXPECT_NEAR(w.at<float>(p), edge * edge, 1e-6) << p;  // 0.3703
  // mirrored exactly
  EXPECT_EQ(w.at<float>(1, 2), w.at<float>(3, 2));
  EXPECT_EQ(w.at<float>(1, 1), w.at<float>(3, 3));
}

TEST(BuildLocationWeights, LargerImagesHaveAFlatCentreAndEvenImagesAreCovered) {
  const cv::Mat w = BuildLocationWeights(300, 400);
  EXPECT_EQ(w.at<float>(150, 200), 1.0f);
  EXPECT_EQ(w.at<float>(149, 199), 1.0f);
  // The innermost corner lies 199 places out across and 149 down, with sigmas 133.3 and 100: about
  // 0.41 x 0.41 = 0.17, small but still positive.
  EXPECT_LT(w.at<float>(1, 1), 0.2f);
  EXPECT_GT(w.at<float>(1, 1), 0.0f);
  double lowest, highest;
  // The rectangle leaves out the frame, whose -10 would otherwise be the minimum.
  cv::minMaxLoc(w(cv::Rect(1, 1, 398, 298)), &lowest, &highest);
  EXPECT_GT(lowest, 0.0);
  EXPECT_EQ(highest, 1.0);
}

// Square and oblong, odd and even, wide and tall: the outermost rows and columns are -10, every
// pixel inside them is a positive weight of at most 1, mirrored about both middle lines.
TEST(BuildLocationWeights, FrameIsExactlyTheOuterRingOfEveryShape) {
  for (const cv::Size size :
       {cv::Size(5, 5), cv::Size(7, 4), cv::Size(4, 7), cv::Size(2, 2), cv::Size(8, 3),
        cv::Size(3, 8), cv::Size(400, 300), cv::Size(300, 400), cv::Size(61, 17)}) {
    const cv::Mat w = BuildLocationWeights(size.height, size.width);
    ASSERT_EQ(w.size(), size);
    int frame = 0, inner = 0;
    for (int y = 0; y < w.rows; ++y) {
      for (int x = 0; x < w.cols; ++x) {
        const float v = w.at<float>(y, x);
        const bool onFrame = y == 0 || x == 0 || y == w.rows - 1 || x == w.cols - 1;
        if (onFrame) {
          frame += v == -10.0f;
        } else {
          inner += v > 0.0f && v <= 1.0f && v == w.at<float>(w.rows - 1 - y, x) &&
                   v == w.at<float>(y, w.cols - 1 - x);
        }
      }
    }
    // A 7 x 4 image has 2 x 11 - 4 = 18 frame pixels, the corners counted once, and 5 x 2 = 10
    // inner ones; 2 x 2 is all frame.
    EXPECT_EQ(frame, 2 * (size.width + size.height) - 4) << size;
    EXPECT_EQ(inner, std::max(size.width - 2, 0) * std::max(size.height - 2, 0)) << size;
  }
}

// Kept apart because the ring formula fails for a single row or column: 1 x 7 would give 12 frame
// pixels where only 7 exist.
TEST(BuildLocationWeights, LineImagesAreAllFrame) {
  for (const cv::Size size : {cv::Size(1, 7), cv::Size(9, 1), cv::Size(1, 1)}) {
    const cv::Mat w = BuildLocationWeights(size.height, size.width);
    EXPECT_EQ(cv::countNonZero(w != -10.0f), 0) << size;
  }
}

TEST(ComputeSaliencyMap, ObjectOutshinesItsBackground) {
  const cv::Mat image = DiscOnBackground(120, 160, 3);
  const cv::Mat map = ComputeSaliencyMap(image, SaliencyParams{});
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(map.size(), image.size());
  cv::Mat object = cv::Mat::zeros(image.size(), CV_8UC1);
  // The mask's radius of 20 stays within the disc's 24 (120 / 5), so the inside mean takes in no
  // background. The ring between the two counts as outside, about 3 % of those pixels, which the
  // limit of 60 leaves room for.
  cv::circle(object, cv::Point(80, 60), 20, cv::Scalar(255), cv::FILLED);
  const double inside = cv::mean(map, object)[0];
  const double outside = cv::mean(map, ~object)[0];
  EXPECT_GT(inside, 150.0);
  EXPECT_LT(outside, 60.0);
}

// The refined scores of the finest regions, taken stage by stage as the pipeline does, and the
// finest label map (region positions) they are painted through.
struct RefinedScores {
  cv::Mat finestLabels;
  std::vector<float> scores;
};

RefinedScores RefineStageByStage(const cv::Mat& image, const SaliencyParams& params) {
  const cv::Mat locationWeights = BuildLocationWeights(image.rows, image.cols);
  const cv::Mat smoothed = SmoothForSegmentation(image, params);
  cv::Mat labelMaps[3], segmentImages[3];
  SegmentImage(smoothed, labelMaps, segmentImages, params.areas, params.scales, 3,
               params.markerWindow, params.segmentationParam);
  RegionList lists[3];
  std::vector<unsigned char> colours[3];
  // One set of cue buffers serves all three scales, so it is sized for the scale with the most
  // regions.
  size_t largest = 0;
  for (int s = 0; s < 3; ++s) {
    BuildRegionList(lists[s], labelMaps[s]);
    largest = std::max(largest, lists[s].size());
    for (const SegPatch* region : lists[s]) {
      // Same choice as in ListRegions: the segment colour at the region's first pixel, reordered
      // from blue, green, red to red, green, blue.
      const cv::Vec3b bgr = segmentImages[s].at<cv::Vec3b>(region->pixels.front());
      colours[s].insert(colours[s].end(), {bgr[2], bgr[1], bgr[0]});
    }
  }
  CueBuffers buffers;
  AllocCueBuffers(buffers, static_cast<int>(largest));
  std::unique_ptr<float[]> scores[3];
  float* regionScores[3];
  for (int s = 0; s < 3; ++s) {
    scores[s] = ScoreRegions(s, lists[s], labelMaps[s], colours[s].data(), locationWeights,
                             params.scales[s], buffers);
    regionScores[s] = scores[s].get();
  }
  PatchTree tree;
  BuildPatchTree(tree, labelMaps, lists, regionScores);
  // The copied matrix header shares the label pixels and keeps them alive after labelMaps goes out
  // of scope. The scores are sized here, while the finest list still holds its regions.
  RefinedScores refined{labelMaps[0], std::vector<float>(lists[0].size())};
  TreeInference(tree, refined.scores.data(), 255.0f, 0.0f, params.pairWeights, params.unaryWeights);
  for (RegionList& list : lists) ReleaseRegionList(list);
  return refined;
}

// The map paints every finest region with its refined score stretched from [lo, hi] onto
// [0, 255] and rounded to the nearest level: (v - lo) / (hi - lo) x 255 + 0.5 in double,
// stored as a float and truncated.
TEST(ComputeSaliencyMap, PaintsTheStretchedRefinedScoresRoundedToTheNearestLevel) {
  // 48 blocks of seeded colours around a red disc: many finest regions with scores spread over
  // the range
  cv::Mat image(120, 160, CV_8UC3);
  cv::RNG rng(17);
  for (int y = 0; y < 120; y += 20) {
    for (int x = 0; x < 160; x += 20) {
      image(cv::Rect(x, y, 20, 20))
          .setTo(cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
    }
  }
  cv::circle(image, cv::Point(80, 60), 24, cv::Scalar(30, 40, 220), cv::FILLED);
  const RefinedScores refined = RefineStageByStage(image, SaliencyParams{});
  // PaintResult starts its search from kRefinedLowStart and 0 instead of the first score; the
  // bounds agree as long as the lowest score is not above that start and the highest is not
  // negative.
  const float lo = *std::min_element(refined.scores.begin(), refined.scores.end());
  const float hi = *std::max_element(refined.scores.begin(), refined.scores.end());
  ASSERT_LT(lo, hi);
  std::vector<int> levels;
  int roundedUp = 0;  // regions whose level differs from the truncated stretch
  for (float v : refined.scores) {
    const double stretched = (double(v) - lo) / (double(hi) - lo) * 255.0;
    levels.push_back(static_cast<int>(static_cast<float>(stretched + 0.5)));
    // A stretched 99.6 becomes level 100 but truncates to 99 and is counted; 99.4 gives 99 both
    // ways and tells nothing.
    if (levels.back() != static_cast<int>(stretched)) ++roundedUp;
  }
  ASSERT_GT(roundedUp, 0) << "no region tells rounding from truncation";

  const cv::Mat map = ComputeSaliencyMap(image);
  ASSERT_EQ(map.size(), image.size());
  int wrong = 0;
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x)
      wrong += map.at<uchar>(y, x) != levels[refined.finestLabels.at<int>(y, x)];
  }
  EXPECT_EQ(wrong, 0) << "of " << map.total() << " pixels, " << refined.scores.size() << " regions";
}

// Scores without any spread take the hi == lo branch of PaintResult, which paints 0 instead of
// dividing by zero. The tiny sizes cannot hold even the finest scale's 3 x 3 square.
TEST(ComputeSaliencyMap, FlatAndTinyImagesGiveBlackMaps) {
  for (const cv::Size size :
       {cv::Size(64, 48), cv::Size(1, 1), cv::Size(1, 9), cv::Size(7, 1), cv::Size(2, 2)}) {
    const cv::Mat map =
        ComputeSaliencyMap(cv::Mat(size, CV_8UC3, cv::Scalar(90, 90, 200)), SaliencyParams{});
    ASSERT_EQ(map.size(), size);
    EXPECT_EQ(cv::countNonZero(map), 0) << size;
  }
}

TEST(ComputeSaliencyMap, LineImagesGiveAMapWithoutFault) {
  for (const cv::Size size : {cv::Size(1, 40), cv::Size(40, 1), cv::Size(2, 30)}) {
    cv::Mat image(size, CV_8UC3);
    // The generator is seeded anew for each size, so a photo does not depend on the sizes before
    // it.
    cv::RNG(5).fill(image, cv::RNG::UNIFORM, 0, 255);
    const cv::Mat map = ComputeSaliencyMap(image, SaliencyParams{});
    EXPECT_EQ(map.size(), size);
    EXPECT_EQ(map.type(), CV_8UC1);
  }
}

TEST(SaliencyMapOfSegmentation, GivenTheLibrarysOwnSegmentationPaintsTheSameMap) {
  const cv::Mat image = DiscOnBackground(90, 120, 3);
  const SaliencyParams params;
  const cv::Mat smoothed = SmoothForSegmentation(image, params);
  cv::Mat labelMaps[3], segmentImages[3];
  SegmentImage(smoothed, labelMaps, segmentImages, params.areas, params.scales, 3,
               params.markerWindow, params.segmentationParam);
  // A deep copy, since a plain matrix copy would share its pixels with labelMaps[0] and hide any
  // rewriting.
  const cv::Mat kept = labelMaps[0].clone();
  const cv::Mat map = SaliencyMapOfSegmentation(labelMaps, segmentImages, params);
  EXPECT_EQ(cv::countNonZero(map != ComputeSaliencyMap(image, params)), 0);
  EXPECT_EQ(cv::countNonZero(labelMaps[0] != kept), 0) << "the given label maps were rewritten";
}

}  // namespace vistrel
