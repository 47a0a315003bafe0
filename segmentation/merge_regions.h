#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// Shared contract of the two merges below.
// labels: CV_32SC1, continuous, at least one pixel, labels 0 .. n - 1 (a label no pixel carries
//   is ignored), every region 4-connected. Rewritten in place with labels 0 .. m - 1, numbered
//   in raster order of the regions' first pixels; every new region is a union of old ones and is
//   still 4-connected. The return value is m.
// lab: the image in OpenCV's 8-bit CIE L*a*b* encoding (CV_8UC3, L scaled to 0..255, a and b
//   offset by 128), same size as labels. Colour distances are CIE 1976 Delta E between region
//   means.

// Joins 4-adjacent regions whose mean colours differ by less than maxDifference (Delta E), most
// similar pair first, means updated after every join.
int MergeSimilarRegions(cv::Mat& labels, const cv::Mat& lab, float maxDifference);

// Merges regions until every region holds a side x side square of its own pixels and has at
// least minArea pixels, or a single region is left. The region of smallest square side (then
// smallest size) goes first, into the 4-adjacent region for which the mean-colour difference plus
// the mean colour gradient along the shared border is smallest (the first such label on ties).
// The map-level form has no gradient, so it chooses by mean colour alone.
int MergeSmallRegions(cv::Mat& labels, const cv::Mat& lab, int minArea, int side);

// One region of a RegionGraph: pixel count, L*a*b* sums, bounding box (inclusive), square side
// (capped at the side of the last scale merge) and the labels of adjacent regions (which may
// name regions merged away since).
// A stretch of border between a region and one adjacent region: the number of 4-adjacent pixel
// pairs across it and the sum of their colour gradients (mean of the two pixels').
struct Border {
  int label = 0;
  int length = 0;
  double gradientSum = 0.0;
};

struct RegionSummary {
  int size = 0;
  int64_t labSum[3] = {0, 0, 0};
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  int side = 0;
  std::vector<Border> neighbours;
  size_t tidyLength = 0;
};

// The regions of a label map in a form that several merges can run on in turn without
// rescanning the map: a union-find over the map's labels, whose roots are the current regions.
struct RegionGraph {
  cv::Mat labels;  // the map it was built from (CV_32SC1, continuous), shared, never rewritten
  std::vector<int> parent;
  std::vector<RegionSummary> regions;  // per label; current for roots
  int alive = 0;                       // number of current regions
};

// Builds the graph of labels and lab under the contract above (labels is shared, not copied).
// gradient: empty, or the colour gradient of lab (CV_32FC1, Delta E, as ColourGradient gives);
//   it weighs the borders between regions when the scale merge picks a target.
RegionGraph BuildRegionGraph(const cv::Mat& labels, const cv::Mat& lab,
                             const cv::Mat& gradient = cv::Mat());
// The two merges above, on a graph.
void MergeSimilarRegions(RegionGraph& graph, float maxDifference);
void MergeSmallRegions(RegionGraph& graph, int minArea, int side);
// Joins 4-adjacent regions whose border is weaker than maxStrength (Delta E), weakest first: a
// border's strength is the mean colour gradient along it or half the difference of the two mean
// colours, whichever is larger (gradient as for BuildRegionGraph; without one only the colours
// count).
void MergeWeakBorders(RegionGraph& graph, float maxStrength);
// Writes the graph's current regions to out (allocated to the map's size, CV_32SC1) with labels
// 0 .. m - 1 in raster order of their first pixels; returns m.
int WriteLabels(RegionGraph& graph, cv::Mat& out);

// For every label 0 .. regionCount - 1 of labels (CV_32SC1, continuous, all labels in that
// range), the side of the largest axis-aligned square of pixels carrying that label, capped at
// cap (>= 1). Labels no pixel carries get 0.
std::vector<int> InscribedSquareSides(const cv::Mat& labels, int regionCount, int cap);

}  // namespace vistrel
