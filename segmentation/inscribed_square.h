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

// Brings the square side of every current region of the graph up to date, capped at side (>= 1):
// afterwards side = min(largest square's side, side) and sideCap = side. Sides already known
// beyond the cap, or known exactly below it, are kept; the others are searched within their
// regions' boxes, or by one scan of the whole map when that is less work.
void RefreshSquareSides(RegionGraph& graph, int side, SquareScratch& scratch);

// Joins the current regions a and b of the graph (JoinRegions) and brings the square side of the
// joined region up to date, capped at side, assuming both regions' sides were (as after
// RefreshSquareSides with the same side). Returns the surviving label.
int JoinKeepingSquareSide(RegionGraph& graph, int a, int b, int side, SquareScratch& scratch);

}  // namespace vistrel
