#include "region_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "over_segment.h"
#include "test_support.h"
#include "union_find.h"

namespace vistrel {

namespace {

// labels           gradient 2 everywhere except 10 in column 2
//   0 0 1 1
//   0 0 1 1
//   2 2 2 1
cv::Mat SmallMap() { return (cv::Mat_<int>(3, 4) << 0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 2, 1); }

// A cols x rows photo of colour noise in L*a*b*, the fixture of the larger cases below.
cv::Mat NoiseLab(int cols, int rows, unsigned seed) {
  cv::Mat lab;
  cv::cvtColor(segtest::NoiseImage(cols, rows, seed), lab, cv::COLOR_BGR2Lab);
  return lab;
}

// That photo with its over-segmentation (marker window 3) and colour gradient.
struct NoiseScene {
  cv::Mat lab, labels, gradient;
};
NoiseScene OverSegmentedNoise(int cols, int rows, unsigned seed) {
  NoiseScene scene;
  scene.lab = NoiseLab(cols, rows, seed);
  segtest::OverSegment(scene.lab, 3, scene.labels);
  scene.gradient = ColourGradient(scene.lab);
  return scene;
}

TEST(BuildRegionGraph, SummarisesSizesColoursBoxesAndBorders) {
  const cv::Mat labels = SmallMap();
  cv::Mat lab(3, 4, CV_8UC3, cv::Scalar(10, 128, 128));
  lab.col(3).setTo(cv::Scalar(20, 130, 126));
  cv::Mat gradient(3, 4, CV_32FC1, cv::Scalar(2.0f));
  gradient.col(2).setTo(10.0f);
  const RegionGraph graph = BuildRegionGraph(labels, lab, gradient);
  ASSERT_EQ(graph.regions.size(), 3u);
  EXPECT_EQ(graph.alive, 3);
  const RegionSummary& one = graph.regions[1];
  EXPECT_EQ(one.size, 5);
  EXPECT_EQ(one.labSum[0], 2 * 10 + 3 * 20);
  EXPECT_EQ(one.labSum[2], 2 * 128 + 3 * 126);
  EXPECT_EQ(std::vector<int>({one.x0, one.y0, one.x1, one.y1}), std::vector<int>({2, 0, 3, 2}));
  // region 0 borders 1 across two pixel pairs (gradient (2 + 10) / 2 each) and 2 across two
  // (gradient 2 each)
  const BorderList borders = BordersOf(graph, 0);
  ASSERT_EQ(borders.size(), 2u);
  EXPECT_EQ(borders[0].label, 1);
  EXPECT_EQ(borders[0].length, 2);
  EXPECT_DOUBLE_EQ(borders[0].gradientSum, 12.0);
  EXPECT_EQ(borders[1].label, 2);
  EXPECT_EQ(borders[1].length, 2);
  EXPECT_DOUBLE_EQ(borders[1].gradientSum, 4.0);
  // region 1 meets region 2 above (column 2) and beside (row 2)
  EXPECT_EQ(BordersOf(graph, 1).back().label, 2);
  EXPECT_EQ(BordersOf(graph, 1).back().length, 2);
}

// Every region's size, sums of both images and box, against a count pixel by pixel, on maps
// whose runs are short (fine regions), from 5 to 29 pixels long (a row's stretches grow from row
// to row) or end near the row's end (every width from 1 to 12).
TEST(BuildRegionGraph, SummariesMatchAPixelByPixelCount) {
  struct Case {
    std::string name;
    cv::Mat labels;
  };
  std::vector<Case> cases;
  { cases.push_back({"fine regions", OverSegmentedNoise(53, 29, 5).labels}); }
  {
    cv::Mat bands(9, 47, CV_32SC1);
    for (int y = 0; y < bands.rows; ++y) {
      for (int x = 0; x < bands.cols; ++x) bands.at<int>(y, x) = 10 * y + x / (5 + 3 * y);
    }
    cases.push_back({"longer runs", bands});
  }
  for (int width = 1; width <= 12; ++width) {
    cv::Mat split(2, width, CV_32SC1, cv::Scalar(0));
    split.colRange(width / 2, width).setTo(1);
    split.row(1).setTo(2);
    cases.push_back({"width " + std::to_string(width), split});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat& labels = c.labels;
    const cv::Mat lab = segtest::NoiseImage(labels.cols, labels.rows, 11);
    const cv::Mat colours = segtest::NoiseImage(labels.cols, labels.rows, 12);
    const RegionGraph graph = BuildRegionGraph(labels, lab, cv::Mat(), colours);
    std::vector<RegionSummary> expected(graph.regions.size());
    for (RegionSummary& r : expected) {
      r.x0 = labels.cols;
      r.y0 = labels.rows;
    }
    for (int y = 0; y < labels.rows; ++y) {
      for (int x = 0; x < labels.cols; ++x) {
        RegionSummary& r = expected[labels.at<int>(y, x)];
        ++r.size;
        for (int k = 0; k < 3; ++k) {
          r.labSum[k] += lab.at<cv::Vec3b>(y, x)[k];
          r.colourSum[k] += colours.at<cv::Vec3b>(y, x)[k];
        }
        r.x0 = std::min(r.x0, x);
        r.y0 = std::min(r.y0, y);
        r.x1 = std::max(r.x1, x);
        r.y1 = std::max(r.y1, y);
      }
    }
    for (size_t id = 0; id < expected.size(); ++id) {
      const RegionSummary& a = graph.regions[id];
      const RegionSummary& b = expected[id];
      EXPECT_EQ(a.size, b.size) << "region " << id;
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.labSum[k], b.labSum[k]) << "region " << id << " channel " << k;
        EXPECT_EQ(a.colourSum[k], b.colourSum[k]) << "region " << id << " channel " << k;
      }
      EXPECT_EQ(std::vector<int>({a.x0, a.y0, a.x1, a.y1}),
                std::vector<int>({b.x0, b.y0, b.x1, b.y1}))
          << "region " << id;
    }
  }
}

TEST(JoinRegions, AddsUpRegionsAndTheirBordersAndRenumbersInRasterOrder) {
  cv::Mat labels = SmallMap();
  const cv::Mat lab(3, 4, CV_8UC3, cv::Scalar(10, 128, 128));
  RegionGraph graph = BuildRegionGraph(labels, lab);
  // the larger region survives: 1 (5 pixels) over 2 (3 pixels)
  const int root = JoinRegions(graph, 2, 1);
  EXPECT_EQ(root, 1);
  EXPECT_EQ(graph.alive, 2);
  EXPECT_EQ(graph.regions[1].size, 8);
  EXPECT_EQ(std::vector<int>({graph.regions[1].x0, graph.regions[1].y0}), std::vector<int>({0, 0}));
  TidyNeighbours(graph, 1);
  ASSERT_EQ(BordersOf(graph, 1).size(), 1u);
  EXPECT_EQ(BordersOf(graph, 1)[0].label, 0);
  EXPECT_EQ(BordersOf(graph, 1)[0].length, 4);
  // written back into the map it was built from: region 0 first, then the joined one
  EXPECT_EQ(WriteLabels(graph, labels), 2);
  EXPECT_EQ(cv::countNonZero(labels != (cv::Mat_<int>(3, 4) << 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1)),
            0)
      << labels;
}

TEST(BuildRegionGraph, LabelsWithoutPixelsAreNotRegions) {
  const cv::Mat labels = (cv::Mat_<int>(1, 3) << 0, 4, 4);
  RegionGraph graph = BuildRegionGraph(labels, cv::Mat(1, 3, CV_8UC3, cv::Scalar::all(0)));
  EXPECT_EQ(graph.alive, 2);
  EXPECT_EQ(graph.regions[2].size, 0);
  cv::Mat out;
  EXPECT_EQ(WriteLabels(graph, out), 2);
}

// A band of region 0 between a row of single pixels above (labels 1 .. 9) and a row of pairs
// below (10 .. 13, then one pixel of 14): region 0 borders 14 regions of higher labels, more
// than a few, and each pixel above borders its neighbours on both sides.
cv::Mat BandBetweenRows() {
  cv::Mat labels(3, 9, CV_32SC1, cv::Scalar(0));
  for (int x = 0; x < 9; ++x) {
    labels.at<int>(0, x) = 1 + x;
    labels.at<int>(2, x) = 10 + x / 2;
  }
  return labels;
}

// The borders come from runs of equal labels; gradients whose sums could depend on the order of
// their terms (terms below 2^-5, or sums of 2^25 and more) take the pixel-by-pixel scan instead.
// Scaling a gradient by a power of two scales every sum exactly, so both ways must give the same
// graph up to that factor, on maps with ragged borders, on single rows and columns and on a
// region with many neighbours.
TEST(BuildRegionGraph, BordersFromRunsMatchThePixelByPixelScan) {
  struct Case {
    std::string name;
    cv::Size size;
    int markerWindow;  // 0: the map is labels
    cv::Mat labels;
    size_t bordersOfZero;  // the number of region 0's borders, if not 0
  };
  const Case cases[] = {{"wide noise", {37, 23}, 3, {}, 0},
                        {"tall noise", {11, 40}, 3, {}, 0},
                        {"coarser regions", {48, 35}, 7, {}, 0},
                        {"one row", {60, 1}, 3, {}, 0},
                        {"one column", {1, 45}, 3, {}, 0},
                        {"many neighbours", {9, 3}, 0, BandBetweenRows(), 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat lab = NoiseLab(c.size.width, c.size.height, 7);
    cv::Mat labels = c.labels;
    if (c.markerWindow > 0) segtest::OverSegment(lab, c.markerWindow, labels);
    const cv::Mat gradient = ColourGradient(lab);
    const RegionGraph fromRuns = BuildRegionGraph(labels, lab, gradient);
    ASSERT_GT(fromRuns.alive, 1);
    if (c.bordersOfZero > 0) {
      EXPECT_EQ(BordersOf(fromRuns, 0).size(), c.bordersOfZero);
    }
    for (const int exponent : {-40, 24}) {
      SCOPED_TRACE(exponent);
      const RegionGraph scanned =
          BuildRegionGraph(labels, lab, gradient * std::ldexp(1.0, exponent));
      ASSERT_EQ(scanned.regions.size(), fromRuns.regions.size());
      for (size_t r = 0; r < fromRuns.regions.size(); ++r) {
        const RegionSummary& a = fromRuns.regions[r];
        const RegionSummary& b = scanned.regions[r];
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.tidyLength, b.tidyLength);
        const BorderList x = BordersOf(fromRuns, static_cast<int>(r));
        const BorderList y = BordersOf(scanned, static_cast<int>(r));
        ASSERT_EQ(x.size(), y.size()) << "region " << r;
        for (size_t k = 0; k < x.size(); ++k) {
          EXPECT_EQ(x[k].label, y[k].label);
          EXPECT_EQ(x[k].length, y[k].length);
          EXPECT_EQ(std::ldexp(x[k].gradientSum, exponent), y[k].gradientSum)
              << "region " << r << " border " << k;
        }
      }
    }
  }
}

// Joins move, grow and pack the lists in the graph's pool; however often a region's list moved,
// its tidied list must be the one a graph built afresh from the joined map gives it (sums exact
// in any order, so equal). Regions join in turn their last neighbour, or one region swallows its
// neighbours one by one, so that lists long and short keep outgrowing their room.
TEST(JoinRegions, ListsAfterManyJoinsAreThoseOfTheJoinedMap) {
  const NoiseScene scene = OverSegmentedNoise(96, 64, 5);
  const cv::Mat& lab = scene.lab;
  const cv::Mat& labels = scene.labels;
  const cv::Mat& gradient = scene.gradient;
  for (const bool swallow : {false, true}) {
    SCOPED_TRACE(swallow ? "one region swallows" : "each joins its last neighbour");
    RegionGraph graph = BuildRegionGraph(labels, lab, gradient);
    ASSERT_TRUE(graph.sumsExact);
    const int labelCount = static_cast<int>(graph.parent.size());
    ASSERT_GT(graph.alive, 100);
    int joins = 0;
    for (int round = 0; graph.alive > 2 && round < 40; ++round) {
      for (int r = 0; r < labelCount && graph.alive > 2; ++r) {
        const int id = FindRoot(graph.parent, swallow ? 0 : r);
        TidyNeighbours(graph, id);
        if (BordersOf(graph, id).empty()) continue;
        JoinRegions(graph, id, BordersOf(graph, id).back().label);
        if (++joins % 37 != 0) continue;
        // the joined map, and its labels for the current regions
        cv::Mat joined;
        WriteLabels(graph, joined);
        const RegionGraph fresh = BuildRegionGraph(joined, lab, gradient);
        std::vector<int> numberOf(labelCount, -1);
        for (size_t p = 0; p < labels.total(); ++p)
          numberOf[FindRoot(graph.parent, labels.ptr<int>()[p])] = joined.ptr<int>()[p];
        for (int root = 0; root < labelCount; ++root) {
          if (graph.parent[root] != root || graph.regions[root].size == 0) continue;
          TidyNeighbours(graph, root);
          std::vector<Border> renumbered;
          for (const Border& border : BordersOf(graph, root))
            renumbered.push_back({numberOf[border.label], border.length, border.gradientSum});
          std::sort(renumbered.begin(), renumbered.end(),
                    [](const Border& x, const Border& y) { return x.label < y.label; });
          const BorderList expected = BordersOf(fresh, numberOf[root]);
          ASSERT_EQ(renumbered.size(), expected.size()) << "region " << root << " join " << joins;
          for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(renumbered[k].label, expected[k].label);
            EXPECT_EQ(renumbered[k].length, expected[k].length);
            EXPECT_EQ(renumbered[k].gradientSum, expected[k].gradientSum)
                << "region " << root << " border " << k << " join " << joins;
          }
        }
      }
    }
    EXPECT_GT(joins, 100);
  }
}

// Where every sum is exact in any order (colour gradient), tidying adds up a list's entries in
// whatever order costs least; a gradient scaled far below the exact terms keeps the order of
// the terms. Scaled by a power of two, every sum is the same up to that factor, so joining the
// same regions in both graphs must leave the same border lists up to it.
TEST(TidyNeighbours, AnyOrderOfExactSumsGivesTheOrderKeepingLists) {
  const NoiseScene scene = OverSegmentedNoise(37, 23, 9);
  const cv::Mat& lab = scene.lab;
  const cv::Mat& labels = scene.labels;
  const cv::Mat& gradient = scene.gradient;
  constexpr int kExponent = -40;
  RegionGraph exact = BuildRegionGraph(labels, lab, gradient);
  RegionGraph ordered = BuildRegionGraph(labels, lab, gradient * std::ldexp(1.0, kExponent));
  ASSERT_TRUE(exact.sumsExact);
  ASSERT_FALSE(ordered.sumsExact);
  const auto expectSameBorders = [&](int id) {
    TidyNeighbours(exact, id);
    TidyNeighbours(ordered, id);
    const BorderList a = BordersOf(exact, id);
    const BorderList b = BordersOf(ordered, id);
    ASSERT_EQ(a.size(), b.size()) << "region " << id;
    for (size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].label, b[k].label);
      EXPECT_EQ(a[k].length, b[k].length);
      EXPECT_EQ(std::ldexp(a[k].gradientSum, kExponent), b[k].gradientSum)
          << "region " << id << " border " << k;
    }
  };
  // each region in turn joins its first neighbour, so lists keep meeting regions twice and more
  const int labelCount = static_cast<int>(exact.parent.size());
  for (int r = 0; r < labelCount && exact.alive > 3; ++r) {
    const int id = FindRoot(exact.parent, r);
    ASSERT_EQ(id, FindRoot(ordered.parent, r));
    expectSameBorders(id);
    if (BordersOf(exact, id).empty()) continue;
    const int other = BordersOf(exact, id).front().label;
    ASSERT_EQ(JoinRegions(exact, id, other), JoinRegions(ordered, id, other));
  }
  for (int r = 0; r < labelCount; ++r) {
    if (exact.parent[r] == r && exact.regions[r].size > 0) expectSameBorders(r);
  }
}

}  // namespace

}  // namespace vistrel
