#include "metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>

#include "folder_eval.h"
#include "test_support.h"

namespace vistrel {

namespace {

constexpr double kTight = 1e-12;
// F of P = 0.5, R = 1: what every map scores at level 0 on a half-object mask
const double kFHalfPrecision = 1.3 * 0.5 / (0.3 * 0.5 + 1.0);

// Half of the 2 x 4 image is object: the left two columns.
cv::Mat HalfMask() { return Grey(2, 4, {255, 255, 0, 0, 255, 255, 0, 0}); }

ImageScores Score(const cv::Mat& map, const cv::Mat& mask) {
  return ScoreImage(NormalizeMap(map), BinarizeMask(mask));
}

TEST(FMeasure, WeighsPrecisionAboveRecall) {
  struct Case {
    double p, r, f;
  };
  for (Case c : std::initializer_list<Case>{{1, 1, 1},
                                            {0, 0, 0},
                                            {1, 0, 0},
                                            {0, 1, 0},
                                            {0.5, 0.5, 0.5},
                                            {0.5, 1, 0.65 / 1.15},
                                            {1, 0.5, 0.65 / 0.8}}) {
    EXPECT_NEAR(FMeasure(c.p, c.r), c.f, kTight) << "P " << c.p << " R " << c.r;
  }
}

TEST(BinarizeMask, ObjectAbove128) {
  cv::Mat binary = BinarizeMask(Grey(1, 6, {0, 127, 128, 129, 200, 255}));
  ASSERT_EQ(binary.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(binary != Grey(1, 6, {0, 0, 0, 1, 1, 1})), 0);
}

TEST(NormalizeMap, StretchesOwnRangeAndKeepsConstantMaps) {
  cv::Mat fromBytes = NormalizeMap(Grey(1, 3, {50, 100, 150}));
  ASSERT_EQ(fromBytes.type(), CV_64FC1);
  EXPECT_DOUBLE_EQ(fromBytes.at<double>(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(fromBytes.at<double>(0, 1), 0.5);
  EXPECT_DOUBLE_EQ(fromBytes.at<double>(0, 2), 1.0);

  cv::Mat floats = (cv::Mat_<float>(1, 3) << -2.0f, 0.0f, 6.0f);
  EXPECT_DOUBLE_EQ(NormalizeMap(floats).at<double>(0, 1), 0.25);

  // a constant map keeps its value on the depth's full scale
  struct Flat {
    cv::Mat map;
    double p;
  };
  const Flat flats[] = {{cv::Mat(3, 2, CV_8UC1, cv::Scalar(128)), 128 / 255.0},
                        {cv::Mat(3, 2, CV_8UC1, cv::Scalar(0)), 0.0},
                        {cv::Mat(3, 2, CV_16UC1, cv::Scalar(65535)), 1.0},
                        {cv::Mat(3, 2, CV_32FC1, cv::Scalar(7)), 1.0}};
  for (const Flat& flat : flats) {
    cv::Mat p = NormalizeMap(flat.map);
    EXPECT_EQ(cv::countNonZero(p != flat.p), 0) << "depth " << flat.map.depth();
  }
}

TEST(MapLevel, TruncatesTheDoubleProductAsTheToolkitsDo) {
  // 7 of a 0..35 map is exactly level 51, but (7/255) / (35/255) * 255 lies just below
  cv::Mat p = NormalizeMap(Grey(1, 3, {0, 7, 35}));
  EXPECT_EQ(MapLevel(p.at<double>(0, 1)), 50);
  // on a map spanning 0-255 every value keeps its own level
  for (int v = 0; v <= 255; ++v) {
    ASSERT_EQ(MapLevel(NormalizeMap(Grey(1, 3, {0, v, 255})).at<double>(0, 1)), v) << v;
  }
  EXPECT_EQ(MapLevel(0.5), 127);
}

// The four kinds of pixel on a 2 x 4 image, hand-worked from the per-pixel definition.
TEST(EnhancedAlignment, EdgeCasesOfMapAndMask) {
  struct Case {
    const char* what;
    BinaryCounts counts;
    double e;
  };
  const Case cases[] = {
      {"perfect", {4, 4, 4, 8}, 8 / 7.0},
      {"inverted", {4, 0, 4, 8}, 0.0},
      {"nothing marked", {0, 0, 4, 8}, 8 / (4 * 7.0)},
      {"everything marked", {8, 4, 4, 8}, 8 / (4 * 7.0)},
      {"empty mask, two marked", {2, 0, 0, 8}, 6 / 7.0},
      {"full mask, two marked", {2, 2, 8, 8}, 2 / 7.0},
      // a = 1 - 3/8 or -3/8, g = 1/2 or -1/2: xi = 2ag / (a^2 + g^2)
      {"three marked, two right",
       {3, 2, 4, 8},
       (2 * std::pow(1 + 2 * 0.625 * 0.5 / (0.625 * 0.625 + 0.25), 2) +
        1 * std::pow(1 - 2 * 0.625 * 0.5 / (0.625 * 0.625 + 0.25), 2) +
        2 * std::pow(1 - 2 * 0.375 * 0.5 / (0.375 * 0.375 + 0.25), 2) +
        3 * std::pow(1 + 2 * 0.375 * 0.5 / (0.375 * 0.375 + 0.25), 2)) /
           4 / 7.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(EnhancedAlignment(c.counts), c.e, 1e-12) << c.what;
}

// Hand-worked figures on the half mask. Every map reaches P = 0.5, R = 1 at level 0 (all
// pixels marked); what differs is the rest of the curve.
TEST(ScoreImage, PerfectInvertedAndFlatMaps) {
  ImageScores perfect = Score(HalfMask(), HalfMask());
  EXPECT_NEAR(perfect.mae, 0.0, kTight);
  EXPECT_NEAR(perfect.precision[0], 0.5, kTight);
  EXPECT_NEAR(perfect.recall[0], 1.0, kTight);
  EXPECT_NEAR(perfect.f[0], kFHalfPrecision, kTight);
  for (int t : {1, 128, 255}) {
    EXPECT_NEAR(perfect.precision[t], 1.0, kTight) << t;
    EXPECT_NEAR(perfect.recall[t], 1.0, kTight) << t;
    EXPECT_NEAR(perfect.f[t], 1.0, kTight) << t;
    EXPECT_NEAR(perfect.e[t], 8 / 7.0, kTight) << t;
  }
  EXPECT_NEAR(perfect.maxF, 1.0, kTight);
  EXPECT_NEAR(perfect.meanF, (kFHalfPrecision + 255) / 256, kTight);
  EXPECT_NEAR(perfect.adaptiveThreshold, 255.0, kTight);  // 2 x mean 0.5, at the cap
  EXPECT_NEAR(perfect.adaptiveF, 1.0, kTight);
  EXPECT_NEAR(perfect.adaptiveE, 8 / 7.0, kTight);
  EXPECT_NEAR(perfect.sMeasure, 1.0, 1e-9);
  EXPECT_NEAR(perfect.weightedF, 1.0, 1e-9);

  ImageScores worst = Score(255 - HalfMask(), HalfMask());
  EXPECT_NEAR(worst.mae, 1.0, kTight);
  for (int t : {1, 128, 255}) {
    EXPECT_NEAR(worst.precision[t], 0.0, kTight) << t;
    EXPECT_NEAR(worst.recall[t], 0.0, kTight) << t;
    EXPECT_NEAR(worst.e[t], 0.0, kTight) << t;
  }
  EXPECT_NEAR(worst.adaptiveF, 0.0, kTight);

  // a constant map stays 90/255: marked up to level 90, nothing above, where precision counts
  // as 1; twice its mean lies above it, so the adaptive threshold marks nothing
  ImageScores flat = Score(cv::Mat(2, 4, CV_8UC1, cv::Scalar(90)), HalfMask());
  EXPECT_NEAR(flat.mae, 0.5, kTight);
  EXPECT_NEAR(flat.recall[90], 1.0, kTight);
  EXPECT_NEAR(flat.precision[91], 1.0, kTight);
  EXPECT_NEAR(flat.recall[91], 0.0, kTight);
  EXPECT_NEAR(flat.f[91], 0.0, kTight);
  EXPECT_NEAR(flat.e[91], 8 / (4 * 7.0), kTight);
  EXPECT_NEAR(flat.adaptiveThreshold, 2 * 90.0, 1e-9);
  EXPECT_NEAR(flat.adaptivePrecision, 1.0, kTight);
  EXPECT_NEAR(flat.adaptiveRecall, 0.0, kTight);
  EXPECT_NEAR(flat.adaptiveF, 0.0, kTight);
}

// Object values 255 200 150 50, background 127 0 127 0 (already spanning 0-255).
TEST(ScoreImage, GradedMapAtEachSideOfItsValues) {
  cv::Mat map = Grey(2, 4, {255, 200, 127, 0, 150, 50, 127, 0});
  ImageScores s = Score(map, HalfMask());
  EXPECT_NEAR(s.mae, (55 + 105 + 205 + 127 + 127) / (255.0 * 8), kTight);
  struct Point {
    int t;
    double p, r;
  };
  for (Point c : std::initializer_list<Point>{{0, 4 / 8.0, 1.0},
                                              {50, 4 / 6.0, 1.0},
                                              {51, 3 / 5.0, 0.75},
                                              {127, 3 / 5.0, 0.75},
                                              {128, 1.0, 0.75},
                                              {150, 1.0, 0.75},
                                              {151, 1.0, 0.5},
                                              {255, 1.0, 0.25}}) {
    EXPECT_NEAR(s.precision[c.t], c.p, kTight) << "t " << c.t;
    EXPECT_NEAR(s.recall[c.t], c.r, kTight) << "t " << c.t;
    EXPECT_NEAR(s.f[c.t], FMeasure(c.p, c.r), kTight) << "t " << c.t;
  }
  // mean 909 / 8 / 255, threshold 227.25 / 255: only 255 is marked
  EXPECT_NEAR(s.adaptiveThreshold, 227.25, 1e-9);
  EXPECT_NEAR(s.adaptivePrecision, 1.0, kTight);
  EXPECT_NEAR(s.adaptiveRecall, 0.25, kTight);
  EXPECT_NEAR(s.adaptiveF, 1.3 * 0.25 / (0.3 + 0.25), kTight);
}

TEST(ScoreImage, AdaptiveThresholdCappedAtOne) {
  // mean 0.75: twice that lies above every value, so the cap at 1 decides
  ImageScores s = Score(Grey(2, 4, {255, 255, 255, 0, 255, 255, 0, 255}), HalfMask());
  EXPECT_NEAR(s.adaptiveThreshold, 255.0, kTight);
  EXPECT_NEAR(s.adaptivePrecision, 4 / 6.0, kTight);
  EXPECT_NEAR(s.adaptiveRecall, 1.0, kTight);
}

TEST(ScoreImage, EmptyMaskHasNothingToFind) {
  ImageScores flat = Score(cv::Mat(2, 2, CV_8UC1, cv::Scalar(3)), cv::Mat::zeros(2, 2, CV_8UC1));
  EXPECT_NEAR(flat.mae, 3 / 255.0, kTight);
  EXPECT_NEAR(flat.recall[0], 1.0, kTight);
  EXPECT_NEAR(flat.precision[0], 0.0, kTight);  // all marked, none right
  EXPECT_EQ(flat.maxF, 0.0);                    // no true positive anywhere
  EXPECT_NEAR(flat.e[0], 0.0, kTight);
  EXPECT_NEAR(flat.e[4], 4 / 3.0, kTight);  // nothing marked: every pixel agrees
  EXPECT_NEAR(flat.sMeasure, 1 - 3 / 255.0, kTight);
  EXPECT_EQ(flat.weightedF, 0.0);
}

// The distance and nearest object pixel of every pixel, against a search over all object
// pixels for the nearest by (squared distance, column, row).
TEST(NearestObjectPixels, MatchesExhaustiveSearchWithItsTieRule) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 40; ++trial) {
    int rows = 1 + static_cast<int>(random() % 23), cols = 1 + static_cast<int>(random() % 23);
    int density = 1 + static_cast<int>(random() % 30);  // percent object pixels
    cv::Mat g(rows, cols, CV_8UC1);
    for (int i = 0; i < rows * cols; ++i) g.data[i] = random() % 100 < unsigned(density);
    cv::Mat distance, nearest;
    NearestObjectPixels(g, distance, nearest);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        long long best = -1;
        int bestIndex = -1, bestColumn = 0, bestRow = 0;
        for (int yy = 0; yy < rows; ++yy) {
          for (int xx = 0; xx < cols; ++xx) {
            if (!g.at<unsigned char>(yy, xx)) continue;
            long long d = (long long)(x - xx) * (x - xx) + (long long)(y - yy) * (y - yy);
            bool better = best < 0 || d < best || (d == best && xx < bestColumn) ||
                          (d == best && xx == bestColumn && yy < bestRow);
            if (better) {
              best = d;
              bestColumn = xx;
              bestRow = yy;
              bestIndex = yy * cols + xx;
            }
          }
        }
        ASSERT_EQ(nearest.at<int>(y, x), bestIndex) << "trial " << trial << " at " << x << "," << y;
        if (best < 0) {
          ASSERT_TRUE(std::isinf(distance.at<double>(y, x)));
        } else {
          ASSERT_EQ(distance.at<double>(y, x), std::sqrt(static_cast<double>(best)));
        }
      }
    }
  }
}

// An object only in the last row or column leaves the blocks below or right of the centroid
// empty; they weigh nothing, so the score stays a number (and a perfect map still scores 1).
TEST(StructureMeasure, ObjectOnlyInTheLastRowOrColumn) {
  cv::Mat lastRow = cv::Mat::zeros(4, 5, CV_8UC1), lastColumn = cv::Mat::zeros(4, 5, CV_8UC1);
  lastRow.row(3).setTo(1);
  lastColumn.col(4).setTo(1);
  for (const cv::Mat& g : {lastRow, lastColumn}) {
    cv::Mat perfect;
    g.convertTo(perfect, CV_64F);
    EXPECT_NEAR(StructureMeasure(perfect, g), 1.0, 1e-9);
    cv::Mat blurred;
    cv::GaussianBlur(perfect, blurred, cv::Size(3, 3), 1.0);
    double s = StructureMeasure(StretchMap(blurred), g);
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_GT(s, 0.3);
    EXPECT_LT(s, 1.0);
  }
}

TEST(ResizeMapBilinear, KeepsFractionalValues) {
  // a 1 | 0 edge doubled in width: the two columns beside the edge get 3/4 and 1/4
  cv::Mat resized = ResizeMapBilinear(MapToUnitScale(Grey(1, 4, {255, 255, 0, 0})), {8, 2});
  ASSERT_EQ(resized.type(), CV_64FC1);
  ASSERT_EQ(resized.size(), cv::Size(8, 2));
  const double expected[] = {1, 1, 1, 0.75, 0.25, 0, 0, 0};
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(resized.at<double>(1, x), expected[x], kTight) << x;
}

TEST(SummarizeImages, KeepsBothFProtocolsApart) {
  ImageScores perfect = Score(HalfMask(), HalfMask());
  ImageScores inverted = Score(255 - HalfMask(), HalfMask());
  MethodSummary s = SummarizeImages({perfect, inverted});
  EXPECT_EQ(s.images, 2);
  EXPECT_NEAR(s.mae, 0.5, kTight);
  EXPECT_NEAR(s.precision[1], 0.5, kTight);
  EXPECT_NEAR(s.recall[1], 0.5, kTight);
  EXPECT_NEAR(s.prAveragedF[1], 0.5, kTight);
  EXPECT_NEAR(s.fAveragedF[1], 0.5, kTight);
  // the averaged curves peak at level 0; the mean of the per-image maxima would be higher
  EXPECT_NEAR(s.prAveragedMaxF, kFHalfPrecision, kTight);
  EXPECT_EQ(s.prAveragedMaxFThreshold, 0);
  EXPECT_NEAR(s.fAveragedMaxF, kFHalfPrecision, kTight);
  EXPECT_NEAR(s.prAveragedMeanF, (kFHalfPrecision + 255 * 0.5) / 256, kTight);
  EXPECT_NEAR(s.adaptiveF, 0.5, kTight);
  EXPECT_NEAR(s.e[1], 4 / 7.0, kTight);
  EXPECT_NEAR(s.maxE, 4 / 7.0, kTight);
  EXPECT_EQ(s.maxEThreshold, 1);

  // at level 255 the graded map has P = 1, R = 1/4: F of the averages is F(1, 5/8), the
  // average of the F values is (1 + F(1, 1/4)) / 2
  ImageScores graded = Score(Grey(2, 4, {255, 200, 127, 0, 150, 50, 127, 0}), HalfMask());
  MethodSummary both = SummarizeImages({perfect, graded});
  EXPECT_NEAR(both.prAveragedF[255], FMeasure(1, 0.625), kTight);
  EXPECT_NEAR(both.fAveragedF[255], (1 + FMeasure(1, 0.25)) / 2, kTight);

  MethodSummary none = SummarizeImages({});
  EXPECT_EQ(none.images, 0);
  EXPECT_EQ(none.fAveragedMaxF, 0.0);
}

// Figures of the public toolkit for a set of map-mask pairs: expected.csv (one row per pair,
// then MEAN) and the F and E curves per pair and for the set.
using Table = std::map<std::string, std::map<std::string, double>>;

Table ReadTable(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::vector<std::string> header;
  Table table;
  auto split = [](const std::string& text) {
    std::vector<std::string> fields;
    std::stringstream stream(text);
    for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
    return fields;
  };
  if (std::getline(file, line)) header = split(line);
  while (std::getline(file, line)) {
    std::vector<std::string> fields = split(line);
    for (size_t i = 1; i < fields.size() && i < header.size(); ++i) {
      if (!fields[i].empty()) table[fields[0]][header[i]] = std::stod(fields[i]);
    }
  }
  return table;
}

std::string Level(int t) {
  char name[8];
  std::snprintf(name, sizeof name, "t%03d", t);
  return name;
}

// Every figure of every pair and of the set within 1e-9 of the toolkit's (its README asks for
// 1e-6): the same rules in the same double precision.
constexpr double kFixtureTolerance = 1e-9;

class ToolkitFixtures : public ::testing::TestWithParam<std::string> {};

TEST_P(ToolkitFixtures, EveryFigureMatchesTheToolkit) {
  const std::filesystem::path folder = std::filesystem::path(VISTREL_METRIC_FIXTURES) / GetParam();
  if (!std::filesystem::is_directory(folder)) {
    GTEST_SKIP() << "no metric fixtures at " << folder.string();
  }
  Table expected = ReadTable((folder / "expected.csv").string());
  Table fCurves = ReadTable((folder / "curves_F.csv").string());
  Table eCurves = ReadTable((folder / "curves_E.csv").string());
  ASSERT_TRUE(expected.count("MEAN")) << folder;

  MethodResult result = EvaluateMethod("toolkit", (folder / "maps").string(),
                                       ListItems((folder / "masks").string(), ""));
  ASSERT_EQ(result.failed, 0);
  ASSERT_EQ(result.images.size() + (expected.count("MEAN_SAME_SIZE") ? 2 : 1), expected.size());

  auto check = [&](const std::string& name, const std::map<std::string, double>& want,
                   const std::map<std::string, double>& got) {
    for (const auto& [figure, value] : got) {
      ASSERT_TRUE(want.count(figure)) << name << " " << figure;
      EXPECT_NEAR(value, want.at(figure), kFixtureTolerance) << name << " " << figure;
    }
  };
  auto checkCurve = [&](const std::string& name, const Table& curves, const char* what,
                        const std::array<double, kThresholds>& curve) {
    ASSERT_TRUE(curves.count(name)) << name;
    for (int t = 0; t < kThresholds; ++t) {
      EXPECT_NEAR(curve[t], curves.at(name).at(Level(t)), kFixtureTolerance)
          << name << " " << what << " " << Level(t);
    }
  };
  for (const ImageResult& image : result.images) {
    ASSERT_TRUE(expected.count(image.name)) << image.name;
    const ImageScores& s = image.scores;
    check(image.name, expected.at(image.name),
          {{"MAE", s.mae},
           {"Smeasure", s.sMeasure},
           {"wFmeasure", s.weightedF},
           {"adpEm", s.adaptiveE},
           {"meanEm", s.meanE},
           {"maxEm", s.maxE},
           {"adpFm", s.adaptiveF},
           {"meanFm", s.meanF},
           {"maxFm", s.maxF}});
    checkCurve(image.name, fCurves, "F", s.f);
    checkCurve(image.name, eCurves, "E", s.e);
  }
  const MethodSummary& m = result.summary;
  check("MEAN", expected.at("MEAN"),
        {{"MAE", m.mae},
         {"Smeasure", m.sMeasure},
         {"wFmeasure", m.weightedF},
         {"adpEm", m.adaptiveE},
         {"meanEm", m.meanE},
         {"maxEm", m.maxE},
         {"adpFm", m.adaptiveF},
         {"meanFm", m.fAveragedMeanF},
         {"maxFm", m.fAveragedMaxF}});
  checkCurve("MEAN", fCurves, "F", m.fAveragedF);
  checkCurve("MEAN", eCurves, "E", m.e);
}

INSTANTIATE_TEST_SUITE_P(MetricFixtures, ToolkitFixtures, ::testing::Values("synthetic", "real"),
                         [](const auto& info) { return info.param; });

}  // namespace

}  // namespace vistrel
