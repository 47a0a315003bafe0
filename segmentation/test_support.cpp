/*
 * Runs single segmentation steps on plain label maps and measures squares by exhaustive search, as
 * a slow reference for faster code. The merge wrappers share one path: build a graph from the map,
 * apply one rule, write the surviving regions back into the same map.
 */
#include "test_support.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "merge_regions.h"
#include "over_segment.h"

namespace vistrel {

namespace segtest {

int OverSegment(const cv::Mat& lab, int markerWindow, cv::Mat& labels) {
  // The qualifier is needed: the function of the same name in segtest hides the four-argument one.
  return vistrel::OverSegment(lab, ColourGradient(lab), markerWindow, labels);
}

int MergeSimilarRegions(cv::Mat& labels, const cv::Mat& lab, float maxDifference) {
  RegionGraph graph = BuildRegionGraph(labels, lab);
  vistrel::MergeSimilarRegions(graph, maxDifference);
  return WriteLabels(graph, labels);
}

int MergeSmallRegions(cv::Mat& labels, const cv::Mat& lab, int minArea, int side) {
  RegionGraph graph = BuildRegionGraph(labels, lab);
  vistrel::MergeSmallRegions(graph, minArea, side);
  return WriteLabels(graph, labels);
}

// Labels index the result directly, so they must lie in 0 .. regionCount - 1. A region 5 wide and
// 3 high gives 3.
std::vector<int> BruteForceSquareSides(const cv::Mat& labels, int regionCount, int cap) {
  std::vector<int> sides(regionCount, 0);
  for (int y = 0; y < labels.rows; ++y) {
    for (int x = 0; x < labels.cols; ++x) {
      const int own = labels.at<int>(y, x);
      for (int s = 1; s <= cap && y + s <= labels.rows && x + s <= labels.cols; ++s) {
        const cv::Mat square = labels(cv::Rect(x, y, s, s));
        // A larger square from this corner would contain the same foreign pixel.
        if (cv::countNonZero(square != own) > 0) break;
        sides[own] = std::max(sides[own], s);
      }
    }
  }
  return sides;
}

int BruteForceSquareSide(const RegionGraph& graph, int root, int cap) {
  const RegionSummary& region = graph.regions[root];
  // The box corners are inclusive, hence the + 1.
  const cv::Rect box(region.x0, region.y0, region.x1 - region.x0 + 1, region.y1 - region.y0 + 1);
  // membership of every pixel of the box, following the parent links without shortening them
  cv::Mat member(box.size(), CV_8UC1);
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) {
      int r = graph.labels.at<int>(box.y + y, box.x + x);
      while (graph.parent[r] != r) r = graph.parent[r];
      member.at<uchar>(y, x) = r == root ? 1 : 0;
    }
  }
  cv::Mat sums;
  cv::integral(member, sums, CV_32S);
  int best = 0;
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) {
      // Only squares larger than the best so far are tried; if that size fails at a corner, every
      // larger one fails there too.
      for (int s = best + 1; s <= cap && y + s <= box.height && x + s <= box.width; ++s) {
        // The integral image has an extra zero row and column, so y + s and x + s stay in range; a
        // full 3 x 3 square sums to 9.
        const int inside = sums.at<int>(y + s, x + s) - sums.at<int>(y, x + s) -
                           sums.at<int>(y + s, x) + sums.at<int>(y, x);
        if (inside != s * s) break;
        best = s;
      }
    }
  }
  return best;
}

}  // namespace segtest

}  // namespace vistrel
