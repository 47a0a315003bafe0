#pragma once

#include <cstdint>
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

// A stretch of one region along a row: pixels x0 .. x1 (inclusive) of row y.
struct SquareStretch {
  int y = 0, x0 = 0, x1 = -1;
};

// What the square search keeps between calls. The stretches of every region of the map it last
// searched (runsOf, held so that it stays that map), in row order and never touching within a row,
// made from the graph's runs of one label when a search needs a region whose pixel count differs
// from stretchPixels (regions joined elsewhere), and combined on every join it makes: made, they
// lie region by region in pool (a region's from poolStart[r] to poolStart[r + 1]); a region a join
// has changed keeps its own list instead (joined[r] set). Scratch rows, allocated once.
struct SquareScratch {
  cv::Mat runsOf;
  std::vector<SquareStretch> pool;
  std::vector<int> poolStart;                   // per label, and one past the last
  std::vector<std::vector<SquareStretch>> own;  // per label, used where joined is set
  std::vector<char> joined;                     // per label
  std::vector<int> stretchPixels;               // per label, the pixels its stretches hold
  std::vector<SquareStretch> combined, spare;
  std::vector<int> bands;  // first and last row of each band of rows a search reads
  std::vector<uint8_t> byteRows, byteRamp;  // the ramps hold 1, 2, 3, ... (up to 255)
  std::vector<int16_t> narrowRows, narrowRamp;
  std::vector<int32_t> wideRows, wideRamp;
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
