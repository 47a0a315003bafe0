#include "inscribed_square.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "test_support.h"

namespace vistrel {

namespace {

// Blocky random map: a few labels painted as random rectangles, so large squares exist.
cv::Mat RandomBlockMap(int cols, int rows, int labels, unsigned seed) {
  std::mt19937 random(seed);
  cv::Mat map(rows, cols, CV_32SC1, cv::Scalar(0));
  for (int i = 0; i < 40; ++i) {
    const int x = random() % cols, y = random() % rows;
    const int w = 1 + random() % (cols / 2), h = 1 + random() % (rows / 2);
    map(cv::Rect(x, y, std::min(w, cols - x), std::min(h, rows - y))).setTo(random() % labels);
  }
  return map;
}

TEST(InscribedSquareSides, MatchesBruteForceOnRandomMaps) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const cv::Mat map = RandomBlockMap(37, 23, 5, seed);
    for (int cap : {1, 2, 3, 7, 100}) {
      EXPECT_EQ(InscribedSquareSides(map, 6, cap), segtest::BruteForceSquareSides(map, 6, cap))
          << "seed " << seed << " cap " << cap;
    }
  }
}

TEST(InscribedSquareSides, ThinAndLShapedRegions) {
  // label 1: an L of width 2, label 2: a 1-pixel line, label 0: the rest, label 3 unused
  cv::Mat map(6, 6, CV_32SC1, cv::Scalar(0));
  map(cv::Rect(0, 0, 2, 6)).setTo(1);
  map(cv::Rect(0, 4, 6, 2)).setTo(1);
  map(cv::Rect(3, 0, 3, 1)).setTo(2);
  EXPECT_EQ(InscribedSquareSides(map, 4, 10), (std::vector<int>{3, 2, 1, 0}));
}

TEST(InscribedSquareSides, RegionsOfLabelsCountAsOne) {
  // two 3 x 3 halves of a 6 x 3 block (labels 1 and 2) are one region: its square has side 3,
  // and label 0 around it, with label 3 as its region too, keeps the side of the frame
  cv::Mat map(5, 8, CV_32SC1, cv::Scalar(0));
  map(cv::Rect(1, 1, 3, 3)).setTo(1);
  map(cv::Rect(4, 1, 3, 3)).setTo(2);
  map(cv::Rect(7, 0, 1, 5)).setTo(3);
  const std::vector<int> regionOf = {0, 1, 1, 0};
  EXPECT_EQ(InscribedSquareSides(map, 2, 10, &regionOf), (std::vector<int>{1, 3}));
}

// A 3 x 4 (or 4 x 3) block joined with the one-pixel strip that completes a 4 x 4 square on its
// left, right, top or bottom: the new square holds only the strip's pixels of one region, so it
// touches the very edge of the window in which the join searches.
struct StripCase {
  const char* name;
  cv::Rect block;
  cv::Rect strip;
};

void PrintTo(const StripCase& c, std::ostream* out) { *out << c.name; }

class JoinWithStripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(JoinWithStripTest, FindsTheSquareAtTheEdgeOfTheSearchWindow) {
  const StripCase& c = GetParam();
  for (int side : {4, 10}) {
    cv::Mat labels(8, 9, CV_32SC1, cv::Scalar(0));
    labels(c.block).setTo(1);
    labels(c.strip).setTo(2);
    RegionGraph graph = BuildRegionGraph(labels, cv::Mat(8, 9, CV_8UC3, cv::Scalar::all(9)));
    const std::vector<int> sides = InscribedSquareSides(labels, 3, side);
    for (int r = 0; r < 3; ++r) graph.regions[r].side = sides[r];
    ASSERT_EQ(graph.regions[1].side, 3);
    SquareScratch scratch;
    const int root = JoinKeepingSquareSide(graph, 1, 2, side, scratch);
    EXPECT_EQ(graph.regions[root].side, 4) << "side " << side;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strips, JoinWithStripTest,
    ::testing::Values(StripCase{"Left", cv::Rect(3, 2, 3, 4), cv::Rect(2, 2, 1, 4)},
                      StripCase{"Right", cv::Rect(2, 2, 3, 4), cv::Rect(5, 2, 1, 4)},
                      StripCase{"Top", cv::Rect(2, 3, 4, 3), cv::Rect(2, 2, 4, 1)},
                      StripCase{"Bottom", cv::Rect(2, 2, 4, 3), cv::Rect(2, 5, 4, 1)}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// Joining two regions: the kept side against trying every square, for pairs of regions of random
// block maps and every cap, including joins whose square spans both regions.
TEST(JoinKeepingSquareSide, KeepsTheSideOfTheLargestSquareOfTheJoinedRegion) {
  int spanning = 0;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    cv::Mat map = RandomBlockMap(31, 19, 7, seed);
    // every block its own 4-connected region, so any two adjacent ones may join
    cv::Mat components;
    cv::Mat labels(map.size(), CV_32SC1, cv::Scalar(0));
    int next = 0;
    for (int value = 0; value < 7; ++value) {
      const int n = cv::connectedComponents(map == value, components, 4, CV_32S);
      for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.cols; ++x) {
          if (components.at<int>(y, x) > 0)
            labels.at<int>(y, x) = next + components.at<int>(y, x) - 1;
        }
      }
      next += n - 1;
    }
    const cv::Mat lab(map.size(), CV_8UC3, cv::Scalar(50, 128, 128));
    for (int cap : {2, 4, 9, 40}) {
      RegionGraph graph = BuildRegionGraph(labels, lab);
      const std::vector<int> sides = InscribedSquareSides(labels, next, cap);
      for (int r = 0; r < next; ++r) graph.regions[r].side = sides[r];
      SquareScratch scratch;
      // join each region with its first neighbour while any adjacency is left
      for (int round = 0; graph.alive > 1 && round < next; ++round) {
        int a = -1;
        for (int r = 0; r < next && a < 0; ++r) {
          if (graph.parent[r] == r && graph.regions[r].size > 0) {
            TidyNeighbours(graph, r);
            if (!BordersOf(graph, r).empty()) a = r;
          }
        }
        if (a < 0) break;
        const int b = BordersOf(graph, a).front().label;
        const int before = std::max(graph.regions[a].side, graph.regions[b].side);
        const int root = JoinKeepingSquareSide(graph, a, b, cap, scratch);
        const int expected = segtest::BruteForceSquareSide(graph, root, cap);
        ASSERT_EQ(graph.regions[root].side, expected)
            << "seed " << seed << " cap " << cap << " round " << round;
        if (expected > before) ++spanning;
      }
    }
  }
  EXPECT_GT(spanning, 10) << "too few joins whose square spans both regions to test the window";
}

// Regions joined without keeping their sides (as the colour merges join them), then refreshed:
// every side against trying every square, for caps below and above the sides already known.
TEST(RefreshSquareSides, FindsTheSidesOfJoinedRegionsAndKeepsTheKnownOnes) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const cv::Mat labels = RandomBlockMap(33, 27, 9, seed);
    RegionGraph graph =
        BuildRegionGraph(labels, cv::Mat(labels.size(), CV_8UC3, cv::Scalar::all(5)));
    SquareScratch scratch;
    RefreshSquareSides(graph, 3, scratch);
    // join every other region with its first neighbour
    for (int r = 0; r < 9; r += 2) {
      if (graph.parent[r] != r || graph.regions[r].size == 0) continue;
      TidyNeighbours(graph, r);
      if (!BordersOf(graph, r).empty()) JoinRegions(graph, r, BordersOf(graph, r).front().label);
    }
    for (int cap : {2, 5, 40, 4}) {
      RefreshSquareSides(graph, cap, scratch);
      for (int r = 0; r < 9; ++r) {
        if (graph.parent[r] != r || graph.regions[r].size == 0) continue;
        EXPECT_EQ(graph.regions[r].side, segtest::BruteForceSquareSide(graph, r, cap))
            << "seed " << seed << " cap " << cap << " region " << r;
        EXPECT_EQ(graph.regions[r].sideCap, cap);
      }
    }
  }
}

// A region wider than 16-bit counts reach (its counts along a row held at the byte limit, as in
// every search of a cap below 255). Label 0 is a frame of rows 0 and 3 joined by column 0; blocks
// of other labels fill rows 1 and 2, and the block joined to the frame completes a 4 x 5 square.
TEST(RefreshSquareSides, RegionsWiderThanSixteenBitCounts) {
  const int cols = 33000;
  cv::Mat labels(4, cols, CV_32SC1, cv::Scalar(0));
  for (int x = 1; x < cols; ++x) labels(cv::Rect(x, 1, 1, 2)).setTo(1 + (x - 1) / 5);
  RegionGraph graph = BuildRegionGraph(labels, cv::Mat(labels.size(), CV_8UC3, cv::Scalar::all(5)));
  SquareScratch scratch;
  RefreshSquareSides(graph, 2, scratch);
  const int root = JoinRegions(graph, 0, 1);
  for (int cap : {3, 4, 9}) {
    RefreshSquareSides(graph, cap, scratch);
    EXPECT_EQ(graph.regions[root].side, std::min(cap, 4)) << cap;
    EXPECT_EQ(graph.regions[root].side, segtest::BruteForceSquareSide(graph, root, cap)) << cap;
  }
}

// Searches in bytes hold the counts along a row at 255, and caps of 255 and more search in 16-bit
// counts, or 32-bit ones in windows wider than 16 bits reach: every side against the whole-map
// programme. Region 0 fills the map but for one-pixel
// regions every tenth column of the middle row up to holeEnd. In the first case its largest
// square lies right of them, across column 255 of rows whose stretches run from column 0, where a
// count that wrapped to 0 would cut it.
TEST(RefreshSquareSides, CountsHeldAtTheByteLimitAndSixteenBitCounts) {
  struct Case {
    int cols, rows, holeEnd, cap, side;
  };
  // the last case searches a window wider than 16-bit counts with a cap above the byte limit, in
  // 32-bit counts
  for (const Case& c : {Case{270, 20, 240, 33, 20}, Case{300, 290, 200, 300, 145},
                        Case{32800, 260, 32700, 300, 130}}) {
    cv::Mat labels(c.rows, c.cols, CV_32SC1, cv::Scalar(0));
    int next = 1;
    for (int x = 0; x <= c.holeEnd; x += 10) labels.at<int>(c.rows / 2, x) = next++;
    RegionGraph graph =
        BuildRegionGraph(labels, cv::Mat(labels.size(), CV_8UC3, cv::Scalar::all(5)));
    SquareScratch scratch;
    RefreshSquareSides(graph, c.cap, scratch);
    EXPECT_EQ(graph.regions[0].side, c.side) << c.cols << " x " << c.rows;
    EXPECT_EQ(graph.regions[0].side, InscribedSquareSides(labels, next, c.cap)[0])
        << c.cols << " x " << c.rows;
  }
}

}  // namespace

}  // namespace vistrel
