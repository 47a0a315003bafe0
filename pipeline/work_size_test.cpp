#include "work_size.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "test_support.h"
#include "vistrel/saliency_pipeline.h"

namespace vistrel {

namespace {

// Pixels of a row in the middle half of the levels (64 to 192), and the first column at or
// above half way.
struct RowCrossing {
  int blurred = 0;
  int firstHigh = -1;
};

RowCrossing CrossingOf(const cv::Mat& map, int y) {
  RowCrossing crossing;
  const unsigned char* row = map.ptr<unsigned char>(y);
  for (int x = 0; x < map.cols; ++x) {
    if (row[x] >= 64 && row[x] <= 192) ++crossing.blurred;
    if (crossing.firstHigh < 0 && row[x] >= 128) crossing.firstHigh = x;
  }
  return crossing;
}

}  // namespace

TEST(WorkingSizeOf, LongestSideBecomesTheWorkingSize) {
  struct Row {
    cv::Size photo;
    int workSize;
    cv::Size expected;
  };
  for (const Row& row : {Row{{4000, 3000}, 400, {400, 300}}, Row{{3000, 4000}, 400, {300, 400}},
                         Row{{4032, 3024}, 512, {512, 384}}, Row{{5000, 3}, 500, {500, 1}},
                         Row{{1001, 1001}, 1000, {1000, 1000}}}) {
    EXPECT_EQ(WorkingSizeOf(row.photo, row.workSize), row.expected) << row.photo;
  }
  EXPECT_FALSE(NeedsWorkSize({400, 300}, 400));
  EXPECT_FALSE(NeedsWorkSize({4000, 3000}, 0));
  EXPECT_TRUE(NeedsWorkSize({300, 401}, 400));
}

TEST(ComputeSaliencyMapAtWorkSize, PhotoNoLargerThanTheWorkingSizeIsUnchanged) {
  const cv::Mat photo = DiscOnBackground(120, 160, 5);
  const cv::Mat atOwnSize = ComputeSaliencyMap(photo);
  for (const int workSize : {160, 161, 4000}) {
    SaliencyParams params;
    params.workSize = workSize;
    const cv::Mat map = ComputeSaliencyMap(photo, params);
    ASSERT_EQ(map.size(), photo.size());
    EXPECT_EQ(cv::countNonZero(map != atOwnSize), 0) << workSize;
  }
}

TEST(ComputeSaliencyMapAtWorkSize, LargePhotoGetsAMapOfItsOwnSizeThatFindsTheObject) {
  const cv::Mat photo = DiscOnBackground(900, 1200, 5);
  SaliencyParams params;
  params.workSize = 300;
  StageTimes times;
  const cv::Mat map = ComputeSaliencyMap(photo, params, &times);
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(map.size(), photo.size());
  EXPECT_GT(times.workSize, 0.0);
  cv::Mat object = cv::Mat::zeros(photo.size(), CV_8UC1);
  cv::circle(object, cv::Point(600, 450), 170, cv::Scalar(255), cv::FILLED);
  cv::Mat background = cv::Mat::zeros(photo.size(), CV_8UC1);
  cv::circle(background, cv::Point(600, 450), 200, cv::Scalar(255), cv::FILLED);
  background = 255 - background;
  EXPECT_GT(cv::mean(map, object)[0], 200.0);
  EXPECT_LT(cv::mean(map, background)[0], 40.0);
}

TEST(ComputeSaliencyMapAtWorkSize, ThinPhotosKeepTheirSize) {
  // a side shrunk below a pixel stays one pixel; the map still comes back at the photo's size
  for (const cv::Size size : {cv::Size(5000, 3), cv::Size(3, 700), cv::Size(1000, 1)}) {
    cv::Mat photo(size, CV_8UC3);
    cv::RNG(7).fill(photo, cv::RNG::UNIFORM, 0, 256);
    SaliencyParams params;
    params.workSize = 10;
    const cv::Mat map = ComputeSaliencyMap(photo, params);
    EXPECT_EQ(map.size(), size);
    EXPECT_EQ(map.type(), CV_8UC1);
  }
}

// A dark and a bright half whose border falls inside a block of the working size: the map of the
// shrunk photo steps on a block border, the map brought back steps on the photo's border, while a
// bilinear enlargement spreads the step over about a block.
TEST(BringMapBack, StepFollowsThePhotosEdgeWithinAPixel) {
  for (const int factor : {4, 8}) {
    for (const bool vertical : {true, false}) {
      const int edge = 20 * factor + factor / 2 - 1;  // first bright column
      cv::Mat photo(30 * factor, 40 * factor, CV_8UC3, cv::Scalar(30, 40, 50));
      photo.colRange(edge, photo.cols).setTo(cv::Scalar(200, 190, 170));
      if (!vertical) photo = photo.t();  // the step across the rows
      const cv::Mat shrunk = ShrinkToWorkSize(photo, 40);
      cv::Mat smallMap;
      cv::cvtColor(shrunk, smallMap, cv::COLOR_BGR2GRAY);
      cv::threshold(smallMap, smallMap, 110, 255, cv::THRESH_BINARY);
      cv::Mat map = BringMapBack(smallMap, shrunk, photo);
      ASSERT_EQ(map.size(), photo.size());
      cv::Mat plain;
      cv::resize(smallMap, plain, photo.size(), 0, 0, cv::INTER_LINEAR);
      if (!vertical) {
        map = map.t();
        plain = plain.t();
      }
      for (const int y : {0, map.rows / 2, map.rows - 1}) {
        const RowCrossing guided = CrossingOf(map, y);
        EXPECT_LE(guided.blurred, 2) << factor << " " << vertical << " row " << y;
        EXPECT_NEAR(guided.firstHigh, edge, 1) << factor << " " << vertical << " row " << y;
        EXPECT_GE(CrossingOf(plain, y).blurred, factor / 2) << factor << " " << vertical;
      }
    }
  }
}

TEST(BringMapBack, FlatPhotoGivesTheBilinearEnlargement) {
  // with no colour to follow, the map keeps its smooth shape
  const cv::Mat photo(64, 96, CV_8UC3, cv::Scalar(90, 90, 90));
  const cv::Mat shrunk = ShrinkToWorkSize(photo, 24);
  cv::Mat smallMap(shrunk.size(), CV_8UC1);
  for (int y = 0; y < smallMap.rows; ++y) {
    for (int x = 0; x < smallMap.cols; ++x) smallMap.at<unsigned char>(y, x) = 10 * x;
  }
  const cv::Mat map = BringMapBack(smallMap, shrunk, photo);
  cv::Mat plain;
  cv::resize(smallMap, plain, photo.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat difference;
  cv::absdiff(map, plain, difference);
  double largest = 0;
  cv::minMaxLoc(difference(cv::Rect(16, 0, 64, 64)), nullptr, &largest);
  EXPECT_LE(largest, 2.0);
}

}  // namespace vistrel
