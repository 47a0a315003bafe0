#include "merge_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "over_segment.h"
#include "test_support.h"

namespace vistrel {

namespace {

cv::Mat ToLab(const cv::Mat& bgr) {
  cv::Mat lab;
  cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
  return lab;
}

struct MergeCase {
  int side;
  int minArea;
};

void PrintTo(const MergeCase& c, std::ostream* out) {
  *out << "side " << c.side << ", area " << c.minArea;
}

class MergeSmallRegionsTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeSmallRegionsTest, EveryRegionLeftFitsTheScaleAndNests) {
  const MergeCase& c = GetParam();
  const cv::Mat lab = ToLab(segtest::ShapesImage(90, 70, 12.0, 3));
  cv::Mat before;
  segtest::OverSegment(lab, 5, before);
  // the merged region's kept square side, against trying every square, after every join
  int joins = 0;
  const JoinObserver checkSide = [&](const RegionGraph& graph, int a, int b, int root, int) {
    ++joins;
    ASSERT_TRUE(root == a || root == b) << "join " << joins;
    ASSERT_EQ(graph.regions[root].side, segtest::BruteForceSquareSide(graph, root, c.side))
        << "join " << joins;
  };
  RegionGraph graph = BuildRegionGraph(before, lab, ColourGradient(lab));
  MergeSmallRegions(graph, c.minArea, c.side, nullptr, checkSide);
  cv::Mat after;
  const int n = WriteLabels(graph, after);
  if (c.side > 1) {
    EXPECT_GT(joins, 0);
  }
  segtest::ExpectDenseConnected(after);
  EXPECT_EQ(segtest::DenseLabelCount(after), n);
  EXPECT_TRUE(segtest::Nests(before, after));
  if (n > 1) {
    const std::vector<int> sides = segtest::BruteForceSquareSides(after, n, c.side);
    std::vector<int> sizes(n, 0);
    for (size_t p = 0; p < after.total(); ++p) ++sizes[after.ptr<int>()[p]];
    for (int r = 0; r < n; ++r) {
      EXPECT_GE(sides[r], c.side) << "region " << r;
      EXPECT_GE(sizes[r], c.minArea) << "region " << r;
    }
  }
}

// A small region joins whichever neighbour the choice names, not the nearest in colour: a 1-pixel
// wide column between two wide ones goes left or right as told, and the observer sees the join.
TEST(MergeSmallRegions, ChoiceOverrulesTheNearestNeighbour) {
  // columns 0-5 grey, column 6 (the small region) grey too, columns 7-12 red: the nearest
  // neighbour in colour is the left one
  cv::Mat image(10, 13, CV_8UC3, cv::Scalar(120, 120, 120));
  image.colRange(7, 13).setTo(cv::Scalar(30, 30, 200));
  cv::Mat labels(10, 13, CV_32SC1, cv::Scalar(0));
  labels.colRange(6, 7).setTo(1);
  labels.colRange(7, 13).setTo(2);
  for (const int wanted : {0, 2}) {
    RegionGraph graph = BuildRegionGraph(labels, ToLab(image));
    int asked = 0, joins = 0, shared = 0;
    const NeighbourChoice choose = [&](const RegionGraph& g, int id) {
      ++asked;
      EXPECT_EQ(id, 1);
      const BorderList borders = BordersOf(g, id);
      for (size_t k = 0; k < borders.size(); ++k) {
        if (borders[k].label == wanted) return k;
      }
      ADD_FAILURE() << "no border to " << wanted;
      return size_t{0};
    };
    const JoinObserver observe = [&](const RegionGraph&, int a, int b, int root, int length) {
      ++joins;
      EXPECT_EQ(std::min(a, b), std::min(1, wanted));
      EXPECT_EQ(std::max(a, b), std::max(1, wanted));
      EXPECT_EQ(root, wanted);  // the larger region survives
      shared = length;
    };
    MergeSmallRegions(graph, 9, 3, choose, observe);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(joins, 1);
    EXPECT_EQ(shared, 10);
    cv::Mat after;
    EXPECT_EQ(WriteLabels(graph, after), 2);
    EXPECT_EQ(after.at<int>(0, 6), after.at<int>(0, wanted == 0 ? 5 : 7)) << "wanted " << wanted;
  }
}

// Four vertical bands 0 | 1 | 2 | 3 whose borders get probabilities from a table: borders go most
// probable first while above the level, a strong border stays under the cap whatever its
// probability, and a border judged again after a join is judged between the joined regions.
TEST(DissolveProbableBorders, MostProbableFirstAboveTheLevelUnderTheCap) {
  cv::Mat labels(6, 16, CV_32SC1);
  for (int x = 0; x < 16; ++x) labels.col(x).setTo(x / 4);
  cv::Mat image(6, 16, CV_8UC3, cv::Scalar(100, 100, 100));
  image.colRange(12, 16).setTo(cv::Scalar(100, 100, 250));  // band 3 apart in colour
  const cv::Mat lab = ToLab(image);
  // the chance of a border by the leftmost column of its two regions: 0 | 1 -> .9, 1 | 2 -> .95,
  // 2 | 3 -> .99 (but its colour step is far beyond the cap); a joined region keeps its left column
  const auto leftColumn = [](const RegionGraph& g, int r) { return g.regions[r].x0; };
  // at level .92 the border 0 | 1 (.9) is refused at first, then taken as 0 | (1 + 2) (.95)
  struct Case {
    double level, cap;
    int regions;
  };
  for (const Case c :
       {Case{0.5, 20.0, 2}, Case{0.92, 20.0, 2}, Case{0.5, 1e9, 1}, Case{0.99, 1e9, 4}}) {
    RegionGraph graph = BuildRegionGraph(labels, lab);
    std::vector<std::pair<int, int>> order;
    const SameSideChance chance = [&](const RegionGraph& g, int a, const Border& border) {
      const int left = std::min(leftColumn(g, a), leftColumn(g, border.label));
      const int right = std::max(g.regions[a].x1, g.regions[border.label].x1);
      if (right == 15) return 0.99;  // the border to band 3
      return left == 0 && right <= 7 ? 0.9 : 0.95;
    };
    const JoinObserver observe = [&](const RegionGraph& g, int a, int b, int, int) {
      order.emplace_back(std::min(leftColumn(g, a), leftColumn(g, b)),
                         std::max(leftColumn(g, a), leftColumn(g, b)));
    };
    DissolveProbableBorders(graph, chance, c.level, c.cap, observe);
    EXPECT_EQ(graph.alive, c.regions) << "level " << c.level << ", cap " << c.cap;
    if (c.regions <= 2 && !order.empty()) {
      // 1 | 2 (.95) before 0 | 1 (.9) unless band 3 (.99) goes first
      EXPECT_EQ(order.front(), c.cap > 100 ? std::make_pair(8, 12) : std::make_pair(4, 8));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, MergeSmallRegionsTest,
                         ::testing::Values(MergeCase{1, 1}, MergeCase{2, 4}, MergeCase{3, 9},
                                           MergeCase{5, 25}, MergeCase{3, 40}, MergeCase{17, 289},
                                           MergeCase{33, 1089}),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                           return "Side" + std::to_string(info.param.side) + "Area" +
                                  std::to_string(info.param.minArea);
                         });

TEST(MergeSmallRegions, ThinRegionJoinsItsNearestColouredNeighbour) {
  // three vertical bands: dark | thin mid-grey line | light; the line is nearer the light side
  cv::Mat image(10, 13, CV_8UC3, cv::Scalar(10, 10, 10));
  image.colRange(6, 7).setTo(cv::Scalar(150, 150, 150));
  image.colRange(7, 13).setTo(cv::Scalar(200, 200, 200));
  cv::Mat labels(10, 13, CV_32SC1, cv::Scalar(0));
  labels.colRange(6, 7).setTo(1);
  labels.colRange(7, 13).setTo(2);
  EXPECT_EQ(segtest::MergeSmallRegions(labels, ToLab(image), 9, 3), 2);
  EXPECT_EQ(labels.at<int>(0, 6), labels.at<int>(0, 7));
  EXPECT_NE(labels.at<int>(0, 6), labels.at<int>(0, 5));
}

TEST(MergeSmallRegions, StrongBorderOutweighsASlightlyNearerMean) {
  // dark | thin line | light, the line's mean nearer the light side (about 15 against 20 Delta E
  // in L*); a border gradient of 30 towards the light side against 15 towards the dark side sends
  // it to the dark side, no gradient to the light side
  cv::Mat image(10, 13, CV_8UC3, cv::Scalar(90, 90, 90));
  image.colRange(6, 7).setTo(cv::Scalar(140, 140, 140));
  image.colRange(7, 13).setTo(cv::Scalar(180, 180, 180));
  cv::Mat blocks(10, 13, CV_32SC1, cv::Scalar(0));
  blocks.colRange(6, 7).setTo(1);
  blocks.colRange(7, 13).setTo(2);
  cv::Mat edge(10, 13, CV_32FC1, cv::Scalar(0.0f));
  edge.colRange(6, 8).setTo(30.0f);
  struct Case {
    cv::Mat gradient;
    int joinsColumn;
  };
  for (const Case& c : {Case{cv::Mat(), 7}, Case{edge, 5}}) {
    RegionGraph graph = BuildRegionGraph(blocks, ToLab(image), c.gradient);
    MergeSmallRegions(graph, 9, 3);
    cv::Mat labels;
    EXPECT_EQ(WriteLabels(graph, labels), 2);
    EXPECT_EQ(labels.at<int>(0, 6), labels.at<int>(0, c.joinsColumn)) << labels;
  }
}

TEST(MergeSmallRegions, AreaFloorMergesRegionsIntoTheirOwnColour) {
  // one row: two dark pixels, two single dark pixels, four light pixels
  cv::Mat image(1, 8, CV_8UC3, cv::Scalar(20, 20, 20));
  image.colRange(4, 8).setTo(cv::Scalar(220, 220, 220));
  cv::Mat labels = (cv::Mat_<int>(1, 8) << 0, 0, 1, 2, 3, 3, 3, 3);
  // side 1 with an area floor of 3: regions 1 and 2 (one pixel each) must merge
  EXPECT_EQ(segtest::MergeSmallRegions(labels, ToLab(image), 3, 1), 2);
  EXPECT_EQ(cv::countNonZero(labels != (cv::Mat_<int>(1, 8) << 0, 0, 0, 0, 1, 1, 1, 1)), 0)
      << labels;
}

// Three regions of one colour in a 3 x 7 image: two 3 x 3 blocks with a one-pixel column
// between them, labels given per column block. Every cost is the same, so only the rules decide.
cv::Mat TwoBlocksAndALine(int left, int line, int right) {
  cv::Mat labels(3, 7, CV_32SC1, cv::Scalar(left));
  labels.colRange(3, 4).setTo(line);
  labels.colRange(4, 7).setTo(right);
  return labels;
}

TEST(MergeSmallRegions, EqualCostsJoinTheNeighbourOfSmallestLabel) {
  const cv::Mat lab = ToLab(cv::Mat(3, 7, CV_8UC3, cv::Scalar(90, 120, 150)));
  // the line joins the block labelled 0, on whichever side it lies
  for (const auto& [labels, joinsColumn] : {std::pair<cv::Mat, int>{TwoBlocksAndALine(2, 1, 0), 4},
                                            {TwoBlocksAndALine(0, 1, 2), 2},
                                            {TwoBlocksAndALine(1, 2, 0), 4},
                                            {TwoBlocksAndALine(0, 2, 1), 2}}) {
    cv::Mat merged = labels.clone();
    EXPECT_EQ(segtest::MergeSmallRegions(merged, lab, 9, 3), 2) << labels;
    EXPECT_EQ(merged.at<int>(1, 3), merged.at<int>(1, joinsColumn)) << labels;
  }
}

// A region of exactly the area is big enough; one pixel fewer is not.
TEST(MergeSmallRegions, ARegionOfExactlyTheAreaStays) {
  const cv::Mat lab = ToLab(cv::Mat(3, 7, CV_8UC3, cv::Scalar(90, 120, 150)));
  struct Row {
    int minArea;
    int side;
    int regionsLeft;
  };
  // the 3 x 3 blocks hold 9 pixels and a square of side 3
  for (const Row& row :
       {Row{9, 3, 2}, Row{10, 3, 1}, Row{9, 1, 2}, Row{10, 1, 1}, Row{3, 1, 3}, Row{4, 1, 2}}) {
    cv::Mat labels = TwoBlocksAndALine(0, 1, 2);
    EXPECT_EQ(segtest::MergeSmallRegions(labels, lab, row.minArea, row.side), row.regionsLeft)
        << "area " << row.minArea << ", side " << row.side;
  }
}

TEST(MergeSmallRegions, SideBeyondTheImageLeavesOneRegion) {
  const cv::Mat lab = ToLab(segtest::ShapesImage(40, 30, 5.0, 9));
  cv::Mat labels;
  segtest::OverSegment(lab, 7, labels);
  EXPECT_EQ(segtest::MergeSmallRegions(labels, lab, 41 * 41, 41), 1);
  EXPECT_EQ(cv::countNonZero(labels), 0);
}

TEST(MergeSmallRegions, SideOneOnlyRenumbersInRasterOrder) {
  cv::Mat labels = (cv::Mat_<int>(2, 3) << 2, 2, 0, 1, 1, 0);
  cv::Mat image(2, 3, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_EQ(segtest::MergeSmallRegions(labels, ToLab(image), 1, 1), 3);
  EXPECT_EQ(cv::countNonZero(labels != (cv::Mat_<int>(2, 3) << 0, 0, 1, 2, 2, 1)), 0) << labels;
}

TEST(MergeSimilarRegions, JoinsOnlyRegionsBelowTheColourDifference) {
  // four blocks: A and B differ by about 3 Delta E, C by far more; D (far) touches only C
  cv::Mat image(8, 16, CV_8UC3);
  image.colRange(0, 4).setTo(cv::Scalar(100, 100, 100));
  image.colRange(4, 8).setTo(cv::Scalar(108, 108, 108));
  image.colRange(8, 12).setTo(cv::Scalar(20, 200, 20));
  image.colRange(12, 16).setTo(cv::Scalar(108, 108, 108));
  const cv::Mat lab = ToLab(image);
  cv::Mat blocks(8, 16, CV_32SC1);
  for (int x = 0; x < 16; ++x) blocks.col(x).setTo(x / 4);
  struct Case {
    float maxDifference;
    int expected;
  };
  for (const Case c : {Case{1.0f, 4}, Case{6.5f, 3}, Case{1000.0f, 1}}) {
    cv::Mat labels = blocks.clone();
    EXPECT_EQ(segtest::MergeSimilarRegions(labels, lab, c.maxDifference), c.expected)
        << c.maxDifference;
    segtest::ExpectDenseConnected(labels);
    EXPECT_TRUE(segtest::Nests(blocks, labels));
  }
}

TEST(MergeWeakBorders, KeepsBordersWithAnEdgeOrAColourStep) {
  // four grey blocks: 100 | 103 | 170 | 173; neighbours of 3 levels differ by about 1 Delta E,
  // the middle step by about 27 (half of it counts), and an edge of gradient 30 may lie on it
  cv::Mat image(8, 16, CV_8UC3);
  const int greys[4] = {100, 103, 170, 173};
  for (int x = 0; x < 16; ++x) image.col(x).setTo(cv::Scalar::all(greys[x / 4]));
  cv::Mat blocks(8, 16, CV_32SC1);
  for (int x = 0; x < 16; ++x) blocks.col(x).setTo(x / 4);
  cv::Mat flat(8, 16, CV_32FC1, cv::Scalar(0.0f));
  cv::Mat edge = flat.clone();
  edge.colRange(7, 9).setTo(30.0f);
  struct Case {
    const cv::Mat* gradient;
    float maxStrength;
    int expected;
  };
  const Case cases[] = {{&flat, 0.2f, 4}, {&flat, 2.0f, 2},  {&flat, 16.0f, 1},
                        {&edge, 2.0f, 2}, {&edge, 16.0f, 2}, {&edge, 31.0f, 1}};
  for (const Case& c : cases) {
    RegionGraph graph = BuildRegionGraph(blocks, ToLab(image), *c.gradient);
    MergeWeakBorders(graph, c.maxStrength);
    cv::Mat labels;
    EXPECT_EQ(WriteLabels(graph, labels), c.expected) << c.maxStrength;
    segtest::ExpectDenseConnected(labels);
    EXPECT_TRUE(segtest::Nests(blocks, labels));
    if (c.expected == 2) {
      EXPECT_EQ(labels.at<int>(0, 0), labels.at<int>(0, 7));
      EXPECT_EQ(labels.at<int>(0, 8), labels.at<int>(0, 15));
    }
  }
}

}  // namespace

}  // namespace vistrel
