/*
 * Checks a region's pixel list, its neighbour labels and the scaled distance between two region
 * centroids. The neighbour cases gather one label's pixels from a small map, let CalBoardList scan
 * that same map and then query hasNeighbor, an order the code needs because the list is empty
 * until it is recorded. The distance cases set the centroids directly, so they need neither pixels
 * nor a map.
 */
#include "vistrel/seg_patch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel {

namespace {

// A 4 x 4 map:
//   0 0 1 1
//   0 2 2 1
//   3 2 2 1
//   3 3 4 4
cv::Mat SmallMap() {
  return (cv::Mat_<int>(4, 4) << 0, 0, 1, 1, 0, 2, 2, 1, 3, 2, 2, 1, 3, 3, 4, 4);
}

// Adds the pixels in raster order; a label the map lacks gives an empty region.
SegPatch RegionOf(const cv::Mat& map, int label) {
  SegPatch region;
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      if (map.at<int>(y, x) == label) region.Add(x, y);
    }
  }
  return region;
}

struct NeighbourCase {
  int label;
  std::vector<int> touching;
};

// Gives names such as Label3. GoogleTest needs them unique within a suite, so two cases must not
// share a label.
std::string NeighbourCaseName(const ::testing::TestParamInfo<NeighbourCase>& info) {
  return "Label" + std::to_string(info.param.label);
}

class CalBoardListTest : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(CalBoardListTest, RecordsExactlyTheFourNeighbourLabels) {
  cv::Mat map = SmallMap();
  SegPatch region = RegionOf(map, GetParam().label);
  region.CalBoardList(map);
  // The map's labels are 0 to 4, so -1 and 5 probe for labels that no pixel carries, and the
  // region's own label is asked for as well.
  for (int j = -1; j <= 5; ++j) {
    const bool expected = std::count(GetParam().touching.begin(), GetParam().touching.end(), j) > 0;
    EXPECT_EQ(region.hasNeighbor(j), expected) << "label " << GetParam().label << " vs " << j;
  }
}

// 0 and 4 touch only diagonally (no edge), and no region is its own neighbour.
INSTANTIATE_TEST_SUITE_P(SmallMap, CalBoardListTest,
                         ::testing::Values(NeighbourCase{0, {1, 2, 3}}, NeighbourCase{1, {0, 2, 4}},
                                           NeighbourCase{2, {0, 1, 3, 4}},
                                           NeighbourCase{3, {0, 2, 4}},
                                           NeighbourCase{4, {1, 2, 3}}),
                         NeighbourCaseName);

TEST(SegPatch, WholeImageRegionHasNoNeighbours) {
  cv::Mat map = cv::Mat::zeros(3, 5, CV_32SC1);
  SegPatch region = RegionOf(map, 0);
  region.CalBoardList(map);
  EXPECT_EQ(region.Size(), 15);
  // Label 0 fills the map, so the scan meets no other label, and pixels at the image's edge must
  // not look beyond it.
  EXPECT_FALSE(region.hasNeighbor(0));
  EXPECT_FALSE(region.hasNeighbor(1));
}

TEST(SegPatch, ClearForgetsPixelsAndNeighbours) {
  cv::Mat map = SmallMap();
  SegPatch region = RegionOf(map, 2);
  region.CalBoardList(map);
  // Shows that 4 was listed beforehand; otherwise the last expectation could pass without Clear
  // doing anything.
  ASSERT_TRUE(region.hasNeighbor(4));
  region.Clear();
  EXPECT_EQ(region.Size(), 0);
  EXPECT_TRUE(region.pixels.empty());
  EXPECT_FALSE(region.hasNeighbor(4));
}

// A list found elsewhere answers hasNeighbor like one CalBoardList recorded; a list that is not
// strictly ascending would make the searches wrong, so it is refused.
TEST(SegPatch, SetBoardListTakesAscendingListsOnly) {
  SegPatch region;
  region.SetBoardList({1, 4, 9});
  EXPECT_EQ(region.BoardList(), (std::vector<int>{1, 4, 9}));
  // Runs from below the first entry to above the last, so the gaps between entries are searched
  // too.
  for (int j = 0; j <= 10; ++j) EXPECT_EQ(region.hasNeighbor(j), j == 1 || j == 4 || j == 9) << j;
  for (const std::vector<int>& bad : {std::vector<int>{4, 1}, std::vector<int>{1, 4, 4}}) {
    EXPECT_THROW(region.SetBoardList(bad), cv::Exception);
  }
  // The refused lists left {1, 4, 9} in place, so there is still something to clear here.
  region.Clear();
  EXPECT_TRUE(region.BoardList().empty());
}

TEST(SegPatch, AddKeepsOrderAndCoordinates) {
  SegPatch region;
  region.Add(3, 1);
  region.Add(0, 2);
  ASSERT_EQ(region.Size(), 2);
  EXPECT_EQ(region.pixels[0], cv::Point(3, 1));  // x = column, y = row
  EXPECT_EQ(region.pixels[1], cv::Point(0, 2));
}

struct DistanceCase {
  const char* name;
  // expected is the squared distance, with no root taken: Diagonal has dx 40 over width 40 and dy
  // 30 over height 30, which gives 1 + 1 = 2.
  float ax, ay, bx, by, width, height, expected;
};

class TransformedDistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(TransformedDistanceTest, ScalesEachAxisAndIsSymmetric) {
  const DistanceCase& c = GetParam();
  SegPatch a, b;
  a.centroidX = c.ax;
  a.centroidY = c.ay;
  b.centroidX = c.bx;
  b.centroidY = c.by;
  EXPECT_FLOAT_EQ(a.TransformedDistance(&b, c.width, c.height), c.expected);
  // Swapping the patches only flips the signs of the differences, which squaring removes, so the
  // results are compared exactly rather than within a tolerance.
  EXPECT_EQ(a.TransformedDistance(&b, c.width, c.height),
            b.TransformedDistance(&a, c.width, c.height));
  EXPECT_EQ(a.TransformedDistance(&a, c.width, c.height), 0.0f);
}

// ((dx / width)^2 + (dy / height)^2): x and y are normalised separately, not by one size.
INSTANTIATE_TEST_SUITE_P(Cases, TransformedDistanceTest,
                         ::testing::Values(DistanceCase{"SamePlace", 0, 0, 0, 0, 10, 10, 0.0f},
                                           DistanceCase{"AlongX", 0, 0, 100, 0, 400, 300, 0.0625f},
                                           DistanceCase{"AlongY", 0, 0, 0, 150, 400, 300, 0.25f},
                                           DistanceCase{"Diagonal", 10, 20, 50, 50, 40, 30, 2.0f},
                                           DistanceCase{"UnitSize", 3.5f, 7.25f, 1.5f, 2.25f, 1, 1,
                                                        29.0f}),
                         [](const ::testing::TestParamInfo<DistanceCase>& info) {
                           // The name becomes part of the test's name, so it has to be unique and
                           // free of spaces.
                           return std::string(info.param.name);
                         });

}  // namespace

}  // namespace vistrel
