#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "region_graph.h"

namespace vistrel {

// For every region 0 .. regionCount - 1, the side of the largest axis-aligned square of its
// pixels, capped at cap (>= 1); regions without pixels get 0.
// labels: CV_32SC1, continuous. regionOf: null when every label is its own region (labels then in
//   0 .. regionCount - 1); otherwise the region of every label (an entry per label, values in
//   0 .. regionCount - 1).
std::vector<int> InscribedSquareSides(const cv::Mat& labels, int regionCount, int cap,
                                      const std::vector<int>* regionOf = nullptr);

// Scratch rows of the square search, kept between calls so that they are allocated once.
struct SquareScratch {
  std::vector<int> upperRow, currentRow;
};

// Joins the current regions a and b of the graph (JoinRegions) and brings the square side of the
// joined region up to date, capped at side, assuming both regions' sides were (side >= 1).
// Returns the surviving label.
int JoinKeepingSquareSide(RegionGraph& graph, int a, int b, int side, SquareScratch& scratch);

}  // namespace vistrel
