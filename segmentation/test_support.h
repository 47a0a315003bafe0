#pragma once

// What the segmentation tests share: checks of label maps, synthetic images, and the merges and
// the over-segmentation in map-level forms (test_support.cpp) that run one step on its own.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "region_graph.h"

namespace vistrel {

namespace segtest {

// The over-segmentation of lab (CV_8UC3, 8-bit L*a*b*) with its colour gradient computed here;
// labels as OverSegment gives them. Returns the region count.
int OverSegment(const cv::Mat& lab, int markerWindow, cv::Mat& labels);

// One merge rule on a label map of its own: builds the region graph of labels and lab without a
// gradient (so only colours count), runs the rule and writes the regions back into labels, 0 ..
// m - 1 in raster order; returns m. labels: CV_32SC1, continuous, labels >= 0, every region
// 4-connected; lab as for OverSegment, same size.
int MergeSimilarRegions(cv::Mat& labels, const cv::Mat& lab, float maxDifference);
int MergeSmallRegions(cv::Mat& labels, const cv::Mat& lab, int minArea, int side);

// For every label 0 .. regionCount - 1 of labels (CV_32SC1), the side of the largest square of
// that label, capped at cap, found by trying every square (0 for unused labels).
std::vector<int> BruteForceSquareSides(const cv::Mat& labels, int regionCount, int cap);

// The same for the current region root of a graph: the largest square of pixels whose label
// belongs to root, capped at cap, by trying every square in the region's bounding box.
int BruteForceSquareSide(const RegionGraph& graph, int root, int cap);

// Number of labels used, or -1 when the labels are not exactly 0 .. n - 1.
inline int DenseLabelCount(const cv::Mat& labels) {
  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(labels, &lo, &hi);
  if (lo < 0.0) return -1;
  std::vector<bool> used(static_cast<size_t>(hi) + 1, false);
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) used[labels.at<int>(y, x)] = true;
  }
  for (bool u : used) {
    if (!u) return -1;
  }
  return static_cast<int>(used.size());
}

// Number of 4-connected components of equal labels.
inline int ComponentCount(const cv::Mat& labels) {
  cv::Mat seen = cv::Mat::zeros(labels.size(), CV_8UC1);
  int components = 0;
  std::vector<cv::Point> stack;
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) {
      if (seen.at<uchar>(y, x)) continue;
      ++components;
      const int own = labels.at<int>(y, x);
      seen.at<uchar>(y, x) = 1;
      stack.push_back({x, y});
      while (!stack.empty()) {
        const cv::Point p = stack.back();
        stack.pop_back();
        const cv::Point around[4] = {
            {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
        for (const cv::Point& q : around) {
          if (q.x < 0 || q.y < 0 || q.x >= labels.cols || q.y >= labels.rows) continue;
          if (seen.at<uchar>(q) || labels.at<int>(q) != own) continue;
          seen.at<uchar>(q) = 1;
          stack.push_back(q);
        }
      }
    }
  }
  return components;
}

// Labels 0 .. n - 1, every label used, every region one 4-connected piece.
inline void ExpectDenseConnected(const cv::Mat& labels) {
  ASSERT_EQ(labels.type(), CV_32SC1);
  ASSERT_TRUE(labels.isContinuous());
  const int n = DenseLabelCount(labels);
  ASSERT_GT(n, 0) << "labels are not 0 .. n - 1 with every label used";
  EXPECT_EQ(ComponentCount(labels), n) << "a region is not 4-connected";
}

// Whether every region of fine lies inside one region of coarse.
inline bool Nests(const cv::Mat& fine, const cv::Mat& coarse) {
  double hi = 0.0;
  cv::minMaxLoc(fine, nullptr, &hi);
  std::vector<int> parent(static_cast<size_t>(hi) + 1, -1);
  for (size_t p = 0; p < fine.total(); ++p) {
    int& known = parent[fine.ptr<int>()[p]];
    const int c = coarse.ptr<int>()[p];
    if (known >= 0 && known != c) return false;
    known = c;
  }
  return true;
}

// Flat coloured shapes (a rectangle, a disc, a diamond) apart from each other on a background,
// plus Gaussian noise of the given spread; the shape index of every pixel goes to truth
// (CV_32SC1) when asked.
inline cv::Mat ShapesImage(int cols, int rows, double noise, unsigned seed,
                           cv::Mat* truth = nullptr) {
  const cv::Vec3b colours[4] = {{40, 120, 200}, {200, 60, 50}, {60, 190, 70}, {230, 230, 230}};
  cv::Mat image(rows, cols, CV_8UC3);
  cv::Mat shape(rows, cols, CV_32SC1);
  std::mt19937 random(seed);
  std::normal_distribution<double> jitter(0.0, noise);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      int s = 0;
      if (x >= cols / 10 && x < cols / 2 && y >= rows / 8 && y < rows / 2) s = 1;
      const double dx = x - 0.74 * cols, dy = y - 0.35 * rows;
      if (dx * dx + dy * dy < 0.03 * cols * cols) s = 2;
      if (std::abs(x - 0.45 * cols) + std::abs(y - 0.78 * rows) < 0.18 * rows) s = 3;
      shape.at<int>(y, x) = s;
      for (int k = 0; k < 3; ++k) {
        image.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uchar>(colours[s][k] + jitter(random));
      }
    }
  }
  if (truth) *truth = shape;
  return image;
}

// Independent uniform noise in every channel.
inline cv::Mat NoiseImage(int cols, int rows, unsigned seed) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::RNG random(seed);
  random.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

}  // namespace segtest

}  // namespace vistrel
