#include "region_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vistrel/segment_image.h"

namespace vistrel {

namespace {

struct ListGuard {
  RegionList list;
  ~ListGuard() { ReleaseRegionList(list); }
};

// Every region's pixels in raster order, index = position, centroid = mean pixel, map = position.
void ExpectListMatchesMap(const RegionList& list, const cv::Mat& map) {
  std::vector<int> seen(list.size(), 0);
  for (size_t k = 0; k < list.size(); ++k) {
    const SegPatch& region = *list[k];
    EXPECT_EQ(region.index, static_cast<int>(k));
    ASSERT_GE(region.Size(), 1);
    double sx = 0.0, sy = 0.0;
    for (int i = 0; i < region.Size(); ++i) {
      const cv::Point& p = region.pixels[i];
      EXPECT_EQ(map.at<int>(p.y, p.x), static_cast<int>(k));
      if (i > 0) {
        const cv::Point& q = region.pixels[i - 1];
        EXPECT_TRUE(q.y < p.y || (q.y == p.y && q.x < p.x)) << "not raster order in region " << k;
      }
      sx += p.x;
      sy += p.y;
    }
    EXPECT_NEAR(region.centroidX, sx / region.Size(), 1e-4);
    EXPECT_NEAR(region.centroidY, sy / region.Size(), 1e-4);
    seen[k] = region.Size();
  }
  int total = 0;
  for (int n : seen) total += n;
  EXPECT_EQ(total, map.rows * map.cols);
}

TEST(BuildRegionList, MapOfZerosIsOneRegionOfEveryPixel) {
  cv::Mat map = cv::Mat::zeros(3, 4, CV_32SC1);
  ListGuard g;
  BuildRegionList(g.list, map);
  ASSERT_EQ(g.list.size(), 1u);
  EXPECT_EQ(g.list[0]->Size(), 12);
  EXPECT_EQ(g.list[0]->pixels.front(), cv::Point(0, 0));
  EXPECT_EQ(g.list[0]->pixels.back(), cv::Point(3, 2));
  EXPECT_FLOAT_EQ(g.list[0]->centroidX, 1.5f);
  EXPECT_FLOAT_EQ(g.list[0]->centroidY, 1.0f);
  EXPECT_EQ(cv::countNonZero(map), 0);
  EXPECT_FALSE(g.list[0]->hasNeighbor(0));
}

TEST(BuildRegionList, UnusedLabelIsDroppedAndLaterLabelsMoveUp) {
  // labels {0, 2}, nothing carries 1
  cv::Mat map = (cv::Mat_<int>(2, 3) << 0, 2, 2, 0, 0, 2);
  ListGuard g;
  BuildRegionList(g.list, map);
  ASSERT_EQ(g.list.size(), 2u);
  EXPECT_EQ(g.list[1]->index, 1);
  EXPECT_EQ(g.list[1]->Size(), 3);
  EXPECT_EQ(cv::countNonZero(map != (cv::Mat_<int>(2, 3) << 0, 1, 1, 0, 0, 1)), 0) << map;
  ExpectListMatchesMap(g.list, map);
  // boundaries were recorded with the map's own labels, before the rewrite
  EXPECT_TRUE(g.list[0]->hasNeighbor(2));
  EXPECT_TRUE(g.list[1]->hasNeighbor(0));
}

TEST(BuildRegionList, FirstPixelIsTopMostThenLeftMostAndCentroidsAreMeans) {
  // region 1 is U-shaped: its top-most row holds two pieces, the left one comes first;
  // region 2 is a single pixel
  cv::Mat map = (cv::Mat_<int>(4, 5) << 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 2);
  ListGuard g;
  BuildRegionList(g.list, map);
  ASSERT_EQ(g.list.size(), 3u);
  EXPECT_EQ(g.list[0]->pixels.front(), cv::Point(0, 0));
  EXPECT_EQ(g.list[1]->pixels.front(), cv::Point(1, 0));
  EXPECT_EQ(g.list[2]->Size(), 1);
  EXPECT_FLOAT_EQ(g.list[2]->centroidX, 4.0f);
  EXPECT_FLOAT_EQ(g.list[2]->centroidY, 3.0f);
  ExpectListMatchesMap(g.list, map);
  EXPECT_TRUE(g.list[1]->hasNeighbor(0));
  EXPECT_FALSE(g.list[1]->hasNeighbor(2));  // touches 2 only diagonally
  EXPECT_TRUE(g.list[2]->hasNeighbor(0));
}

// Labels 0, 2 and 5 (1, 3 and 4 unused) become positions 0, 1 and 2, in label order:
//   0 5 0 5 0        0 2 0 2 0
//   0 5 0 5 0   ->   0 2 0 2 0
//   0 5 5 5 0        0 2 2 2 0
//   0 0 0 0 2        0 0 0 0 1
// Pixel lists in raster order; centroids are the mean column and row: label 0 has columns
// summing to 22 and rows to 19 over 12 pixels, label 5 columns 14 and rows 8 over 7.
TEST(BuildRegionList, WorkedPositionsPixelListsAndCentroids) {
  cv::Mat map = (cv::Mat_<int>(4, 5) << 0, 5, 0, 5, 0, 0, 5, 0, 5, 0, 0, 5, 5, 5, 0, 0, 0, 0, 0, 2);
  ListGuard g;
  BuildRegionList(g.list, map);
  ASSERT_EQ(g.list.size(), 3u);
  const cv::Mat positions =
      (cv::Mat_<int>(4, 5) << 0, 2, 0, 2, 0, 0, 2, 0, 2, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(cv::countNonZero(map != positions), 0) << map;
  using Pixels = std::vector<cv::Point>;
  EXPECT_EQ(g.list[0]->pixels, (Pixels{{0, 0},
                                       {2, 0},
                                       {4, 0},
                                       {0, 1},
                                       {2, 1},
                                       {4, 1},
                                       {0, 2},
                                       {4, 2},
                                       {0, 3},
                                       {1, 3},
                                       {2, 3},
                                       {3, 3}}));
  EXPECT_EQ(g.list[1]->pixels, (Pixels{{4, 3}}));
  EXPECT_EQ(g.list[2]->pixels, (Pixels{{1, 0}, {3, 0}, {1, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}}));
  const float centroids[3][2] = {{22.0f / 12, 19.0f / 12}, {4, 3}, {14.0f / 7, 8.0f / 7}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(g.list[k]->index, k);
    EXPECT_FLOAT_EQ(g.list[k]->centroidX, centroids[k][0]) << k;
    EXPECT_FLOAT_EQ(g.list[k]->centroidY, centroids[k][1]) << k;
  }
  // adjacency was recorded under the library's labels: the U (label 5) touches label 0 only
  EXPECT_TRUE(g.list[2]->hasNeighbor(0));
  EXPECT_FALSE(g.list[2]->hasNeighbor(2));
  EXPECT_TRUE(g.list[1]->hasNeighbor(0));
  EXPECT_TRUE(g.list[0]->hasNeighbor(5));
  EXPECT_TRUE(g.list[0]->hasNeighbor(2));
}

TEST(BuildRegionList, BuildingTwiceKeepsOnlyTheSecondMap) {
  cv::Mat first = (cv::Mat_<int>(2, 2) << 0, 1, 2, 3);
  cv::Mat second = (cv::Mat_<int>(1, 3) << 5, 5, 7);
  ListGuard g;
  BuildRegionList(g.list, first);
  ASSERT_EQ(g.list.size(), 4u);
  BuildRegionList(g.list, second);
  ASSERT_EQ(g.list.size(), 2u);
  EXPECT_EQ(g.list[0]->Size(), 2);
  EXPECT_EQ(g.list[1]->pixels.front(), cv::Point(2, 0));
  ExpectListMatchesMap(g.list, second);
}

TEST(BuildRegionList, SegmentationMapsComeBackUnchangedWithTheirAdjacency) {
  // the library's labels are dense, so positions equal labels and hasNeighbor(j) means label j
  cv::Mat image(40, 60, CV_8UC3, cv::Scalar(30, 30, 30));
  image(cv::Rect(10, 5, 25, 25)).setTo(cv::Scalar(40, 200, 90));
  image(cv::Rect(35, 12, 20, 20)).setTo(cv::Scalar(220, 60, 60));
  cv::Mat labelMaps[3], segmentImages[3];
  const int areas[3] = {9, 289, 1089}, scales[3] = {3, 17, 33};
  SegmentImage(image, labelMaps, segmentImages, areas, scales, 3, 7, 6.5f);
  const cv::Mat original = labelMaps[0].clone();
  ListGuard g;
  BuildRegionList(g.list, labelMaps[0]);
  ASSERT_EQ(g.list.size(), 3u);
  EXPECT_EQ(cv::countNonZero(labelMaps[0] != original), 0);
  ExpectListMatchesMap(g.list, labelMaps[0]);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(g.list[i]->hasNeighbor(j), i != j) << i << " " << j;
  }
}

// Past 2^24 a float sum of the coordinates rounds: the centroid is the sum taken pixel after pixel
// in raster order in single precision, whatever shortcut finds it. The maps hold regions whose
// sums round and regions whose sums stay exact, side by side and of many sizes.
struct CentroidCase {
  const char* name;
  cv::Size size;
  int (*label)(int x, int y);
};

void PrintTo(const CentroidCase& c, std::ostream* os) { *os << c.name; }

class LargeCentroidTest : public ::testing::TestWithParam<CentroidCase> {};

TEST_P(LargeCentroidTest, SumsRoundLikeFloatAdditionsInRasterOrder) {
  const CentroidCase& c = GetParam();
  cv::Mat map(c.size, CV_32SC1);
  for (int y = 0; y < c.size.height; ++y)
    for (int x = 0; x < c.size.width; ++x) map.at<int>(y, x) = c.label(x, y);
  double largest = 0.0;
  cv::minMaxLoc(map, nullptr, &largest);
  const size_t labelCount = static_cast<size_t>(largest) + 1;
  std::vector<float> sumX(labelCount, 0.0f), sumY(labelCount, 0.0f);
  std::vector<int> sizes(labelCount, 0);
  for (int y = 0; y < c.size.height; ++y) {
    for (int x = 0; x < c.size.width; ++x) {
      const int label = map.at<int>(y, x);
      sumX[label] += static_cast<float>(x);
      sumY[label] += static_cast<float>(y);
      ++sizes[label];
    }
  }
  ListGuard g;
  BuildRegionList(g.list, map);
  size_t k = 0;
  for (size_t label = 0; label < labelCount; ++label) {
    if (sizes[label] == 0) continue;
    ASSERT_LT(k, g.list.size());
    const SegPatch& region = *g.list[k++];
    EXPECT_EQ(region.Size(), sizes[label]) << "label " << label;
    EXPECT_EQ(region.centroidX, sumX[label] / static_cast<float>(sizes[label]))
        << "label " << label;
    EXPECT_EQ(region.centroidY, sumY[label] / static_cast<float>(sizes[label]))
        << "label " << label;
  }
  EXPECT_EQ(k, g.list.size());
}

INSTANTIATE_TEST_SUITE_P(
    Maps, LargeCentroidTest,
    ::testing::Values(
        // region 1 takes every third pixel of each row from column 1 on, region 0 the rest
        CentroidCase{"LongRow", {7000, 1}, [](int x, int) { return x % 3 == 1 ? 1 : 0; }},
        CentroidCase{"LongColumn", {1, 7000}, [](int x, int) { return x % 3 == 1 ? 1 : 0; }},
        CentroidCase{"ThreeRows", {2500, 3}, [](int x, int) { return x % 3 == 1 ? 1 : 0; }},
        // stripes that widen to the right: eleven regions of eleven sizes, the right-most ones
        // past 2^24 in x, the left-most not
        CentroidCase{"WideningStripes",
                     {3000, 40},
                     [](int x, int) { return static_cast<int>(std::sqrt(x * 0.04)); }},
        // the same down the rows, with a checkerboard of two labels in the bottom band
        CentroidCase{"WideningBandsAndChecks",
                     {30, 4000},
                     [](int x, int y) {
                       return y >= 3600 ? 20 + (x + y) % 2 : static_cast<int>(std::sqrt(y * 0.03));
                     }}),
    [](const ::testing::TestParamInfo<CentroidCase>& info) {
      return std::string(info.param.name);
    });

// The list records every region's neighbours from one pass over the map; they must be exactly
// what the region's own CalBoardList finds on the library's labels.
struct BoardCase {
  const char* name;
  cv::Mat map;
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

std::vector<BoardCase> BoardCases() {
  cv::RNG rng(20261218);
  cv::Mat blotches(23, 31, CV_32SC1);
  // few labels in blocks of varied size, so that regions touch in long and short stretches, at
  // corners only, in several pieces and along every image edge
  for (int y = 0; y < blotches.rows; ++y) {
    for (int x = 0; x < blotches.cols; ++x) {
      blotches.at<int>(y, x) = (x / (1 + y % 4) + 3 * (y / 5)) % 7;
    }
  }
  cv::Mat noise(17, 13, CV_32SC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 9);
  // rows that run across several 64-column words and end part way through a group of four
  cv::Mat wideNoise(5, 203, CV_32SC1);
  rng.fill(wideNoise, cv::RNG::UNIFORM, 0, 6);
  cv::Mat wideStripes(4, 130, CV_32SC1);
  for (int y = 0; y < wideStripes.rows; ++y) {
    for (int x = 0; x < wideStripes.cols; ++x) wideStripes.at<int>(y, x) = (x + y) / 63 % 3;
  }
  // more labels than the bit matrix of touching pairs takes, many of them unused
  cv::Mat manyLabels(48, 71, CV_32SC1);
  rng.fill(manyLabels, cv::RNG::UNIFORM, 0, 3000);
  manyLabels(cv::Rect(10, 5, 40, 20)).setTo(2999);
  return {
      // 0 and 3 meet only at a corner, as do 1 and 2; every region lies on the image frame
      {"DiagonalOnlyContact", (cv::Mat_<int>(2, 2) << 0, 1, 2, 3)},
      // 4 sits in the middle and touches 0 and 3 diagonally only; labels 1 and 2 are unused
      {"CornersAndUnusedLabels", (cv::Mat_<int>(3, 3) << 0, 5, 3, 5, 4, 5, 3, 5, 0)},
      {"OneRow", (cv::Mat_<int>(1, 6) << 2, 2, 0, 1, 1, 2)},
      {"OneColumn", (cv::Mat_<int>(5, 1) << 0, 1, 0, 0, 3)},
      {"WholeImageOneRegion", cv::Mat::zeros(4, 3, CV_32SC1)},
      {"Blotches", blotches},
      {"SeededNoise", noise},
      {"WideSeededNoise", wideNoise},
      {"StripesAcrossWords", wideStripes},
      {"ManyLabels", manyLabels},
  };
}

class BoardListTest : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardListTest, EveryRegionGetsWhatItsCalBoardListRecords) {
  const cv::Mat original = GetParam().map.clone();
  cv::Mat map = original.clone();
  ListGuard g;
  BuildRegionList(g.list, map);
  ASSERT_FALSE(g.list.empty());
  cv::Mat labels = original.clone();
  for (const SegPatch* region : g.list) {
    SegPatch alone;
    alone.pixels = region->pixels;
    alone.CalBoardList(labels);
    const int own = original.at<int>(region->pixels[0].y, region->pixels[0].x);
    EXPECT_EQ(region->BoardList(), alone.BoardList()) << "label " << own;
    EXPECT_FALSE(region->hasNeighbor(own)) << "label " << own;
  }
  ExpectListMatchesMap(g.list, map);
}

INSTANTIATE_TEST_SUITE_P(Maps, BoardListTest, ::testing::ValuesIn(BoardCases()),
                         [](const ::testing::TestParamInfo<BoardCase>& info) {
                           return std::string(info.param.name);
                         });

// A negative label anywhere in the map, the last pixel's included, is refused.
TEST(BuildRegionList, NegativeLabelIsRefused) {
  for (const cv::Point& at : {cv::Point(0, 0), cv::Point(5, 1), cv::Point(69, 2)}) {
    cv::Mat map = cv::Mat::zeros(3, 70, CV_32SC1);
    map.at<int>(at) = -1;
    ListGuard g;
    EXPECT_THROW(BuildRegionList(g.list, map), cv::Exception) << at;
    EXPECT_TRUE(g.list.empty());
  }
}

// The guard releases its list when it goes out of scope, an exception's way out included.
TEST(RegionListGuard, ReleasesTheListOnEveryWayOut) {
  RegionList list;
  try {
    RegionListGuard guard(list);
    cv::Mat map = (cv::Mat_<int>(1, 3) << 0, 1, 2);
    BuildRegionList(list, map);
    ASSERT_EQ(list.size(), 3u);
    throw std::runtime_error("stage failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(list.empty());
}

TEST(ReleaseRegionList, EmptiesTheListAndLeavesItUsable) {
  cv::Mat map = (cv::Mat_<int>(1, 2) << 0, 1);
  RegionList list;
  BuildRegionList(list, map);
  ReleaseRegionList(list);
  EXPECT_TRUE(list.empty());
  ReleaseRegionList(list);
  EXPECT_TRUE(list.empty());
}

}  // namespace

}  // namespace vistrel
