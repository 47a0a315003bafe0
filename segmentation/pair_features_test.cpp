#include "pair_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "over_segment.h"
#include "test_support.h"
#include "union_find.h"

namespace vistrel {

namespace {

int FeatureIndex(const std::string& name) {
  for (int k = 0; k < kPairFeatureCount; ++k) {
    if (name == kPairFeatureNames[k]) return k;
  }
  ADD_FAILURE() << "no feature " << name;
  return 0;
}

const Border& BorderTo(const RegionGraph& graph, int a, int b) {
  for (const Border& border : BordersOf(graph, a)) {
    if (border.label == b) return border;
  }
  ADD_FAILURE() << a << " does not border " << b;
  return BordersOf(graph, a).front();
}

// A 20 x 10 photo: the left half (label 0) one grey, the right half (label 1) split into a red top
// (label 1) and a blue bottom (label 2).
//   0 0 ... 0 | 1 1 ... 1     rows 0-4
//   0 0 ... 0 | 2 2 ... 2     rows 5-9
struct Halves {
  cv::Mat labels, lab;
};
Halves HalvesScene() {
  Halves scene;
  scene.labels = cv::Mat(10, 20, CV_32SC1, cv::Scalar(0));
  scene.labels(cv::Rect(10, 0, 10, 5)).setTo(1);
  scene.labels(cv::Rect(10, 5, 10, 5)).setTo(2);
  scene.lab = cv::Mat(10, 20, CV_8UC3, cv::Scalar(128, 128, 128));
  scene.lab(cv::Rect(10, 0, 10, 5)).setTo(cv::Scalar(128, 180, 160));
  scene.lab(cv::Rect(10, 5, 10, 5)).setTo(cv::Scalar(60, 150, 70));
  return scene;
}

TEST(PairFeatures, WorkedCaseOfThreeFlatRegions) {
  const Halves scene = HalvesScene();
  RegionGraph graph = BuildRegionGraph(scene.labels, scene.lab);
  const PairFeatureState state = BuildPairFeatureState(graph, scene.lab);
  float f[kPairFeatureCount];
  // region 1: 50 pixels, perimeter 5 on region 0 + 10 on region 2 + 15 on the frame; region 0:
  // 100 pixels, 5 + 5 on the others + 30 on the frame
  PairFeatures(graph, state, 1, BorderTo(graph, 1, 0), f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("border_gradient")], 0.0f);  // no gradient given
  EXPECT_FLOAT_EQ(f[FeatureIndex("colour_difference")], std::hypot(52.0f, 32.0f));
  EXPECT_FLOAT_EQ(f[FeatureIndex("lightness_difference")], 0.0f);
  EXPECT_NEAR(f[FeatureIndex("spread_a")], 0.0f, 1e-5f);  // one colour: rounding only
  EXPECT_FLOAT_EQ(f[FeatureIndex("log_size_a")], std::log10(50.0f));
  EXPECT_FLOAT_EQ(f[FeatureIndex("log_size_b")], std::log10(100.0f));
  EXPECT_FLOAT_EQ(f[FeatureIndex("border_share_a")], 5.0f / 30.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("border_share_b")], 5.0f / 40.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_share_a")], 15.0f / 30.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_share_b")], 30.0f / 40.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("box_overlap")], 0.0f);
  // one colour each, in different bins: histograms disjoint
  EXPECT_FLOAT_EQ(f[FeatureIndex("histogram_distance")], 1.0f);
  // centroids (14.5, 2) and (4.5, 4.5) on a diagonal of sqrt(500)
  EXPECT_FLOAT_EQ(f[FeatureIndex("centroid_distance")],
                  static_cast<float>(std::hypot(10.0, 2.5) / std::sqrt(500.0)));
  EXPECT_FLOAT_EQ(f[FeatureIndex("centre_distance_a")],
                  static_cast<float>(std::hypot(5.0, 2.5) / std::sqrt(500.0)));
  // the frame band is one pixel wide: 56 pixels, 28 grey, 14 red, 14 blue
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_histogram_a")], 0.75f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_histogram_b")], 0.5f);
}

TEST(PairFeatures, ARegionLikeTheFrameIsNearIt) {
  // a grey photo with a red square inside, away from the edge
  cv::Mat labels(30, 30, CV_32SC1, cv::Scalar(0));
  labels(cv::Rect(10, 10, 10, 10)).setTo(1);
  cv::Mat lab(30, 30, CV_8UC3, cv::Scalar(128, 128, 128));
  lab(cv::Rect(10, 10, 10, 10)).setTo(cv::Scalar(128, 190, 128));
  RegionGraph graph = BuildRegionGraph(labels, lab);
  const PairFeatureState state = BuildPairFeatureState(graph, lab);
  float f[kPairFeatureCount];
  PairFeatures(graph, state, 1, BorderTo(graph, 1, 0), f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_histogram_a")], 1.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_histogram_b")], 0.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_colour_a")], 62.0f);
  EXPECT_NEAR(f[FeatureIndex("frame_colour_b")], 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_share_a")], 0.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("border_share_a")], 1.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("box_overlap")], 1.0f);
}

// On a photo of one row every pixel has two sides on the edge (top and bottom), and the end pixel
// a third: region 0 of 0 0 0 1 1 1 has 7 sides on the frame and 1 on region 1.
TEST(PairFeatures, OneRowPhotoCountsBothEdges) {
  const cv::Mat labels = (cv::Mat_<int>(1, 6) << 0, 0, 0, 1, 1, 1);
  cv::Mat lab(1, 6, CV_8UC3, cv::Scalar(128, 128, 128));
  RegionGraph graph = BuildRegionGraph(labels, lab);
  const PairFeatureState state = BuildPairFeatureState(graph, lab);
  float f[kPairFeatureCount];
  PairFeatures(graph, state, 0, BorderTo(graph, 0, 1), f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("frame_share_a")], 7.0f / 8.0f);
  EXPECT_FLOAT_EQ(f[FeatureIndex("border_share_a")], 1.0f / 8.0f);
}

// Joins in any order keep the state equal to one built afresh from the joined regions: every
// feature of every adjacent pair agrees, on an over-segmented noisy photo.
TEST(PairFeatures, JoinedStateEqualsAFreshOne) {
  const cv::Mat lab = [] {
    cv::Mat out;
    cv::cvtColor(segtest::ShapesImage(80, 60, 10.0, 7), out, cv::COLOR_BGR2Lab);
    return out;
  }();
  cv::Mat labels;
  segtest::OverSegment(lab, 3, labels);
  const cv::Mat gradient = ColourGradient(lab);
  RegionGraph graph = BuildRegionGraph(labels, lab, gradient);
  PairFeatureState state = BuildPairFeatureState(graph, lab);
  // join every third region into its first neighbour, then a few of the joined ones again
  for (int round = 0; round < 2; ++round) {
    for (int r = round; r < static_cast<int>(graph.regions.size()); r += 3) {
      if (graph.parent[r] != r || graph.regions[r].size == 0 || graph.alive < 3) continue;
      TidyNeighbours(graph, r);
      const BorderList borders = BordersOf(graph, r);
      if (borders.empty()) continue;
      const Border border = borders.front();
      const int root = JoinRegions(graph, r, border.label);
      JoinPairFeatures(state, r, border.label, root, border.length);
    }
  }
  const PairFeatureState fresh = BuildPairFeatureState(graph, lab);
  int pairs = 0;
  for (int a = 0; a < static_cast<int>(graph.regions.size()); ++a) {
    if (graph.parent[a] != a || graph.regions[a].size == 0) continue;
    TidyNeighbours(graph, a);
    for (const Border& border : BordersOf(graph, a)) {
      float joined[kPairFeatureCount], built[kPairFeatureCount];
      PairFeatures(graph, state, a, border, joined);
      PairFeatures(graph, fresh, a, border, built);
      for (int k = 0; k < kPairFeatureCount; ++k) {
        ASSERT_NEAR(joined[k], built[k], 1e-5f * (1.0f + std::fabs(built[k])))
            << kPairFeatureNames[k] << " of " << a << " and " << border.label;
      }
      ++pairs;
    }
  }
  EXPECT_GT(pairs, 20);
}

}  // namespace

}  // namespace vistrel
