/*
 * Checks the pipeline from its parts to the whole: first the values of the location prior, then
 * complete maps of synthetic images, then the separate stages against the one-call path. No photo
 * is read from disk; inputs are plain colours or seeded noise, so each run sees the same pixels.
 * The last test chains smoothing, segmentation and painting by hand and expects the pixels that
 * ComputeSaliencyMap gives.
 */
#include "vistrel/saliency_pipeline.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pipeline_stages.h"
#include "vistrel/segment_image.h"

namespace vistrel {

TEST(BuildLocationWeights, FlatTopFallsOffWithMinusTenFrame) {
  const cv::Mat w = BuildLocationWeights(5, 5);
  ASSERT_EQ(w.type(), CV_32FC1);
  for (int i = 0; i < 5; ++i) {
    // cv::Point is (x, y), so each i covers one pixel of the top, bottom, left and right edge in
    // turn.
    for (const cv::Point p : {cv::Point(i, 0), cv::Point(i, 4), cv::Point(0, i), cv::Point(4, i)})
      EXPECT_EQ(w.at<float>(p), -10.0f) << p;
  }
  EXPECT_EQ(w.at<float>(2, 2), 1.0f);
  for (const cv::Point p : {cv::Point(1, 2), cv::Point(3, 2), cv::Point(2, 1), cv::Point(2, 3)})
    EXPECT_NEAR(w.at<float>(p), 0.61f, 0.01f) << p;
  // Diagonal neighbours are off-centre in both directions, and 0.61 * 0.61 is about 0.37.
  for (const cv::Point p : {cv::Point(1, 1), cv::Point(3, 1), cv::Point(1, 3), cv::Point(3, 3)})
    EXPECT_NEAR(w.at<float>(p), 0.37f, 0.01f) << p;
  // mirrored exactly
  EXPECT_EQ(w.at<float>(1, 2), w.at<float>(3, 2));
  EXPECT_EQ(w.at<float>(1, 1), w.at<float>(3, 3));
}

TEST(BuildLocationWeights, LargerImagesHaveAFlatCentreAndEvenImagesAreCovered) {
  const cv::Mat w = BuildLocationWeights(300, 400);
  // With even sides the middle falls between two indices (149 and 150, 199 and 200), so both must
  // reach the flat top.
  EXPECT_EQ(w.at<float>(150, 200), 1.0f);
  EXPECT_EQ(w.at<float>(149, 199), 1.0f);
  EXPECT_LT(w.at<float>(1, 1), 0.2f);
  EXPECT_GT(w.at<float>(1, 1), 0.0f);
  double lowest, highest;
  // The rectangle leaves out the one-pixel frame, whose -10 would otherwise be the minimum.
  cv::minMaxLoc(w(cv::Rect(1, 1, 398, 298)), &lowest, &highest);
  EXPECT_GT(lowest, 0.0);
  EXPECT_EQ(highest, 1.0);
}

TEST(BuildLocationWeights, LineImagesAreAllFrame) {
  for (const cv::Size size : {cv::Size(1, 7), cv::Size(9, 1), cv::Size(1, 1)}) {
    const cv::Mat w = BuildLocationWeights(size.height, size.width);
    // The comparison yields a mask that is non-zero where a weight differs, so a count of 0 means
    // every pixel is -10.
    EXPECT_EQ(cv::countNonZero(w != -10.0f), 0) << size;
  }
}

namespace {

cv::Mat ObjectOnBackground(int rows, int cols) {
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(40, 140, 60));
  cv::RNG rng(3);
  cv::Mat noise(rows, cols, CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
  image += noise;
  // Drawn after the noise, so the disc keeps one flat colour while the background varies by 0 to
  // 11 per channel.
  cv::circle(image, cv::Point(cols / 2, rows / 2), rows / 5, cv::Scalar(30, 40, 220), cv::FILLED);
  return image;
}

}  // namespace

TEST(ComputeSaliencyMap, ObjectOutshinesItsBackground) {
  const cv::Mat image = ObjectOnBackground(120, 160);
  const cv::Mat map = ComputeSaliencyMap(image, SaliencyParams{});
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(map.size(), image.size());
  cv::Mat object = cv::Mat::zeros(image.size(), CV_8UC1);
  // The drawn disc has radius 120 / 5 = 24; radius 20 keeps its rim out of the inside mean.
  cv::circle(object, cv::Point(80, 60), 20, cv::Scalar(255), cv::FILLED);
  const double inside = cv::mean(map, object)[0];
  const double outside = cv::mean(map, ~object)[0];
  EXPECT_GT(inside, 150.0);
  EXPECT_LT(outside, 60.0);
}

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
    // Noise has no expected map, so only size and type are checked.
    cv::RNG(5).fill(image, cv::RNG::UNIFORM, 0, 255);
    const cv::Mat map = ComputeSaliencyMap(image, SaliencyParams{});
    EXPECT_EQ(map.size(), size);
    EXPECT_EQ(map.type(), CV_8UC1);
  }
}

TEST(SaliencyMapOfSegmentation, GivenTheLibrarysOwnSegmentationPaintsTheSameMap) {
  const cv::Mat image = ObjectOnBackground(90, 120);
  const SaliencyParams params;
  const cv::Mat smoothed = SmoothForSegmentation(image, params);
  cv::Mat labelMaps[3], segmentImages[3];
  SegmentImage(smoothed, labelMaps, segmentImages, params.areas, params.scales, 3,
               params.markerWindow, params.segmentationParam);
  // Copying a cv::Mat shares its pixels, so only a clone taken before the call can reveal a
  // rewrite.
  const cv::Mat kept = labelMaps[0].clone();
  const cv::Mat map = SaliencyMapOfSegmentation(labelMaps, segmentImages, params);
  EXPECT_EQ(cv::countNonZero(map != ComputeSaliencyMap(image, params)), 0);
  EXPECT_EQ(cv::countNonZero(labelMaps[0] != kept), 0) << "the given label maps were rewritten";
}

}  // namespace vistrel
