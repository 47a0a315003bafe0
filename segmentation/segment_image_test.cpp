/*
 * Runs the segmentation end to end on synthetic images and one sample photo, and checks properties
 * of the outputs rather than stored results. Most tests go through Segment, which fixes the marker
 * window at 7 and the flat level at 6.5 and returns one label map and one segment image per scale.
 * The checks then read those maps: labels dense and connected, colours equal to region means,
 * coarser maps nesting finer ones. Further tests pin down which borders survive at which scale,
 * how the marker window grows, and how the caller's own matrices are reused or replaced.
 */
#include "vistrel/segment_image.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace vistrel {

namespace {

constexpr int kScaleCount = 3;
// Each area is the square of the side below it (9 = 3 x 3, 289 = 17 x 17, 1089 = 33 x 33), so a
// region that holds the square also has enough pixels.
const int kAreas[kScaleCount] = {9, 289, 1089};
const int kScales[kScaleCount] = {3, 17, 33};

// The matrices start empty, so SegmentImage has to provide the memory of every output.
struct Segmentation {
  cv::Mat labelMaps[kScaleCount];
  cv::Mat segmentImages[kScaleCount];
};

Segmentation Segment(const cv::Mat& image, const int* areas = kAreas, const int* scales = kScales) {
  Segmentation result;
  SegmentImage(image, result.labelMaps, result.segmentImages, areas, scales, kScaleCount, 7, 6.5f);
  return result;
}

// Highest label plus one, which is the number of regions only while the labels are dense from 0;
// an all-zero map gives 1.
int RegionCount(const cv::Mat& labels) {
  double hi = 0.0;
  cv::minMaxLoc(labels, nullptr, &hi);
  return static_cast<int>(hi) + 1;
}

// Each region's mean blue, green and red, rounded, at every pixel of it.
void ExpectMeanColours(const cv::Mat& image, const cv::Mat& labels, const cv::Mat& painted) {
  ASSERT_EQ(painted.type(), CV_8UC3);
  ASSERT_EQ(painted.size(), image.size());
  const int n = RegionCount(labels);
  std::vector<cv::Vec3d> sums(n, cv::Vec3d(0, 0, 0));
  std::vector<int> sizes(n, 0);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      sums[labels.at<int>(y, x)] += cv::Vec3d(image.at<cv::Vec3b>(y, x));
      ++sizes[labels.at<int>(y, x)];
    }
  }
  // Mismatches are counted per channel and reported once, so a bad region does not print a failure
  // for every pixel.
  int wrong = 0;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const int r = labels.at<int>(y, x);
      for (int k = 0; k < 3; ++k) {
        // Rounds half up, as the integer division in CurrentRegions does: a sum of 5 over 2 pixels
        // gives floor(2.5 + 0.5) = 3 here and (10 + 2) / 4 = 3 there.
        const int expected = static_cast<int>(std::floor(sums[r][k] / sizes[r] + 0.5));
        if (painted.at<cv::Vec3b>(y, x)[k] != expected) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. A missing photo therefore comes back as an empty matrix, which callers have to expect.
cv::Mat SamplePhoto() {
  const cv::Mat photo = cv::imread(std::string(VISTREL_SAMPLES_DIR) + "/butterfly.jpg");
  EXPECT_FALSE(photo.empty()) << "sample photo missing";
  return photo;
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct ImageCase {
  const char* name;
  cv::Mat image;
};

class SegmentImageTest : public ::testing::TestWithParam<ImageCase> {};

// Nesting is checked between neighbouring scales only; that is enough, since a union of unions is
// again a union of the finest regions.
TEST_P(SegmentImageTest, EveryScaleIsDenseConnectedPaintedAndNested) {
  const cv::Mat& image = GetParam().image;
  ASSERT_FALSE(image.empty());
  const Segmentation seg = Segment(image);
  for (int s = 0; s < kScaleCount; ++s) {
    SCOPED_TRACE("scale " + std::to_string(s));
    ASSERT_EQ(seg.labelMaps[s].size(), image.size());
    segtest::ExpectDenseConnected(seg.labelMaps[s]);
    ExpectMeanColours(image, seg.labelMaps[s], seg.segmentImages[s]);
    if (s > 0) {
      EXPECT_TRUE(segtest::Nests(seg.labelMaps[s - 1], seg.labelMaps[s]));
      EXPECT_LE(RegionCount(seg.labelMaps[s]), RegionCount(seg.labelMaps[s - 1]));
    }
  }
}

// The small cases reach the edges of the writer: "pixel" and "square" have fewer than 11 pixels,
// so each of their runs takes WriteRunExactly. "thin" has room for the 3 x 3 square but not for
// the 17 x 17 one.
INSTANTIATE_TEST_SUITE_P(
    Images, SegmentImageTest,
    ::testing::Values(ImageCase{"photo", SamplePhoto()},
                      ImageCase{"shapes", segtest::ShapesImage(160, 120, 8.0, 21)},
                      ImageCase{"noise", segtest::NoiseImage(64, 48, 22)},
                      ImageCase{"pixel", segtest::NoiseImage(1, 1, 23)},
                      ImageCase{"row", segtest::NoiseImage(50, 1, 24)},
                      ImageCase{"column", segtest::NoiseImage(1, 50, 25)},
                      ImageCase{"thin", segtest::NoiseImage(200, 3, 26)},
                      ImageCase{"square", segtest::NoiseImage(2, 2, 27)}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// A single region must carry label 0, so no label may be non-zero, and its mean must reproduce the
// input colour exactly. The images are reshaped to one channel because countNonZero accepts no
// more.
TEST(SegmentImage, ConstantImageIsOneRegionAtEveryScale) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 9), cv::Size(9, 1), cv::Size(64, 40)}) {
    const cv::Mat image(size, CV_8UC3, cv::Scalar(17, 130, 240));
    const Segmentation seg = Segment(image);
    for (int s = 0; s < kScaleCount; ++s) {
      EXPECT_EQ(cv::countNonZero(seg.labelMaps[s]), 0) << size << " scale " << s;
      EXPECT_EQ(cv::countNonZero(seg.segmentImages[s].reshape(1) != image.reshape(1)), 0)
          << size << " scale " << s;
    }
  }
}

// A 61 x 61 square does not fit in 60 x 45 pixels, and its area of 3721 exceeds the image's 2700,
// so no region can qualify and merging goes on until one is left.
TEST(SegmentImage, ScaleLargerThanTheImageLeavesOneRegion) {
  const cv::Mat image = segtest::ShapesImage(60, 45, 8.0, 31);
  const int areas[kScaleCount] = {9, 289, 61 * 61};
  const int scales[kScaleCount] = {3, 17, 61};
  const Segmentation seg = Segment(image, areas, scales);
  EXPECT_GT(RegionCount(seg.labelMaps[1]), 1);
  EXPECT_EQ(RegionCount(seg.labelMaps[2]), 1);
}

// Every region holds a 1 x 1 square, and equal scales skip MergeWeakBorders, so after the
// flat-area merge nothing changes between the first map and the last.
TEST(SegmentImage, ScaleOneKeepsTheOverSegmentation) {
  const cv::Mat image = segtest::ShapesImage(80, 60, 10.0, 32);
  const int ones[kScaleCount] = {1, 1, 1};
  const Segmentation seg = Segment(image, ones, ones);
  EXPECT_GT(RegionCount(seg.labelMaps[0]), 3);
  EXPECT_EQ(cv::countNonZero(seg.labelMaps[0] != seg.labelMaps[2]), 0);
}

TEST(SegmentImage, ObjectThatHoldsTheCoarsestSquareStaysOneRegion) {
  // a 40 x 40 square on a background of another colour, both noisy: at every scale its pixels
  // form exactly one region and nothing outside joins it
  cv::Mat image = segtest::NoiseImage(120, 90, 41) / 8 + cv::Scalar(60, 140, 30);
  // Dividing by 8 leaves noise of 0 to 32 per channel, so blue spans 60 to 92 outside and 200 to
  // 232 inside, and the ranges never meet.
  cv::Mat patch = segtest::NoiseImage(40, 40, 42) / 8 + cv::Scalar(200, 50, 160);
  patch.copyTo(image(cv::Rect(50, 20, 40, 40)));
  const Segmentation seg = Segment(image);
  for (int s = 0; s < kScaleCount; ++s) {
    const cv::Mat& labels = seg.labelMaps[s];
    const int inside = labels.at<int>(40, 70);
    const cv::Mat same = labels == inside;
    // 1600 pixels in the whole map and 1600 within the rectangle together mean that the region is
    // exactly the 40 x 40 patch.
    EXPECT_EQ(cv::countNonZero(same), 1600) << "scale " << s;
    EXPECT_EQ(cv::countNonZero(same(cv::Rect(50, 20, 40, 40))), 1600) << "scale " << s;
  }
}

// Borders weaker than 2 x 6.5 = 13 Delta E dissolve at scale 1 and weaker than 3 x 6.5 = 19.5 at
// scale 2; the ramp's steps must fall below that and the block's edge must not.
TEST(SegmentImage, CoarseScalesJoinAcrossShadingButNotAcrossEdges) {
  // left: a wide, gentle colour ramp that holds many coarse squares; right: a flat block behind
  // a sharp edge. The finest scale cuts the ramp; the coarse scales see no border worth keeping
  cv::Mat image(90, 300, CV_8UC3, cv::Scalar(40, 180, 220));
  for (int x = 0; x < 200; ++x) image.col(x).setTo(cv::Scalar(60 + x / 3, 90, 160 - x / 4));
  const Segmentation seg = Segment(image);
  EXPECT_GT(RegionCount(seg.labelMaps[0]), 2);
  for (int s = 1; s < kScaleCount; ++s) {
    const cv::Mat& labels = seg.labelMaps[s];
    EXPECT_EQ(RegionCount(labels), 2) << "scale " << s;
    EXPECT_EQ(cv::countNonZero(labels.colRange(0, 200) != labels.at<int>(0, 0)), 0);
    EXPECT_NE(labels.at<int>(0, 0), labels.at<int>(0, 299));
  }
}

// 1280 x 960 has four times the reference area, so the factor is 2 and 14 | 1 gives 15; 4000 x
// 3000 has factor 6.25, and 43.75 is cut to 43, already odd.
TEST(MarkerWindowForSize, WidensWithTheSideOfLargePhotosOnly) {
  const std::pair<cv::Size, int> cases[] = {{cv::Size(1, 1), 7},
                                            {cv::Size(400, 300), 7},
                                            {cv::Size(640, 480), 7},
                                            {cv::Size(1280, 960), 15},
                                            {cv::Size(4000, 3000), 43}};
  for (const auto& [size, window] : cases) EXPECT_EQ(MarkerWindowForSize(size, 7), window) << size;
}

TEST(SegmentImage, LargerPhotoGetsAboutAsManyFinestRegions) {
  // the same photo at 2.6 times its side would have about seven times the regions with a fixed
  // marker window
  const cv::Mat photo = SamplePhoto();
  cv::Mat large;
  cv::resize(photo, large, cv::Size(), 2.6, 2.6, cv::INTER_LINEAR);
  const int small = RegionCount(Segment(photo).labelMaps[0]);
  const int big = RegionCount(Segment(large).labelMaps[0]);
  // The bounds allow a factor of about two either way, well short of the 2.6 x 2.6 = 6.76 that a
  // fixed window would bring.
  EXPECT_GT(big, small / 2);
  EXPECT_LT(big, 2 * small);
}

// Unchanged pointers show that continuous matrices of the right size and type are written in
// place. This includes the last label map, which otherwise takes over the memory of the basins.
TEST(SegmentImage, WritesIntoCallersMatricesOfTheRightSize) {
  const cv::Mat image = segtest::ShapesImage(30, 20, 5.0, 51);
  cv::Mat labelMaps[kScaleCount], segmentImages[kScaleCount];
  const int* before[kScaleCount];
  for (int s = 0; s < kScaleCount; ++s) {
    labelMaps[s].create(20, 30, CV_32SC1);
    segmentImages[s].create(20, 30, CV_8UC3);
    before[s] = labelMaps[s].ptr<int>();
  }
  SegmentImage(image, labelMaps, segmentImages, kAreas, kScales, kScaleCount, 7, 6.5f);
  for (int s = 0; s < kScaleCount; ++s) EXPECT_EQ(labelMaps[s].ptr<int>(), before[s]);
}

TEST(SegmentImage, OutputsSharingThePhotosMemoryLeaveItIntact) {
  // the first segment image holds the L*a*b* image while the photo is still read, so an output on
  // the photo's own memory (or on part of it) must not be written before the photo is done with
  const cv::Mat photo = segtest::ShapesImage(40, 30, 5.0, 52);
  const Segmentation fresh = Segment(photo);
  cv::Mat image = photo.clone();
  const cv::Mat kept = image.clone();
  // The photo has 30 rows, so the row range covers it fully and two outputs overlap the input; the
  // remaining outputs start empty.
  cv::Mat labelMaps[kScaleCount], segmentImages[kScaleCount] = {image, image.rowRange(0, 30)};
  SegmentImage(image, labelMaps, segmentImages, kAreas, kScales, kScaleCount, 7, 6.5f);
  EXPECT_EQ(cv::countNonZero(cv::Mat(image != kept).reshape(1)), 0);
  for (int s = 0; s < kScaleCount; ++s) {
    EXPECT_EQ(cv::countNonZero(labelMaps[s] != fresh.labelMaps[s]), 0) << "scale " << s;
    EXPECT_EQ(cv::countNonZero(cv::Mat(segmentImages[s] != fresh.segmentImages[s]).reshape(1)), 0)
        << "scale " << s;
  }
}

}  // namespace

}  // namespace vistrel
