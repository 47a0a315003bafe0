// The scale of a region is the side of the largest axis-aligned square inside it; for a target
// side T only min(scale, T) matters, since a region that holds a T x T square is done.
//
// Whole map. One pass of the square dynamic programme: the largest square of one region with
// bottom-right corner p has side 1 + the minimum of the sides at the left, upper and upper-left
// neighbours when all three belong to p's region, else 1.
//
// After a join. When regions a and b merge, a new square must contain pixels of both, and a square
// of side at most c = min(T, floor(sqrt(|a| + |b|)), shorter side of the merged box) that contains
// a pixel of b lies within b's bounding box grown by c - 1, and likewise for a. So the merged side
// is max(side a, side b), or, when that is below c, the largest square the same programme finds
// where the two boxes grown by c - 1 overlap (clipped to the merged box), membership read through
// the union-find. Small regions cost small windows, and no window exceeds the merged region's
// bounding box.

#include "inscribed_square.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "union_find.h"

namespace vistrel {

namespace {

int FloorSqrt(int n) {
  int s = static_cast<int>(std::sqrt(static_cast<double>(n)));
  while (static_cast<int64_t>(s + 1) * (s + 1) <= n) ++s;
  while (static_cast<int64_t>(s) * s > n) --s;
  return s;
}

// Largest square (capped at cap) of pixels belonging to root within the window x0..x1, y0..y1.
int SquareSideInWindow(RegionGraph& graph, SquareScratch& scratch, int root, int x0, int y0, int x1,
                       int y1, int cap) {
  const int width = x1 - x0 + 1;
  scratch.upperRow.assign(width, 0);
  scratch.currentRow.assign(width, 0);
  int best = 0;
  int cachedLabel = -1;
  bool cachedMember = false;
  for (int y = y0; y <= y1; ++y) {
    const int* row = graph.labels.ptr<int>(y) + x0;
    int* current = scratch.currentRow.data();
    const int* upper = scratch.upperRow.data();
    for (int i = 0; i < width; ++i) {
      if (row[i] != cachedLabel) {
        cachedLabel = row[i];
        cachedMember = FindRoot(graph.parent, cachedLabel) == root;
      }
      if (!cachedMember) {
        current[i] = 0;
        continue;
      }
      // non-members hold 0, so the minimum also checks the three neighbours' membership
      const int grown = i == 0 ? 1 : 1 + std::min({current[i - 1], upper[i], upper[i - 1]});
      current[i] = std::min(grown, cap);
      best = std::max(best, current[i]);
    }
    if (best >= cap) return cap;
    std::swap(scratch.upperRow, scratch.currentRow);
  }
  return best;
}

}  // namespace

std::vector<int> InscribedSquareSides(const cv::Mat& labels, int regionCount, int cap,
                                      const std::vector<int>* regionOf) {
  CV_Assert(labels.type() == CV_32SC1 && labels.isContinuous() && cap >= 1);
  std::vector<int> sides(regionCount, 0);
  std::vector<int> upperRegion(labels.cols, -1), currentRegion(labels.cols, -1);
  std::vector<int> upper(labels.cols, 0), current(labels.cols, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    if (regionOf) {
      for (int x = 0; x < labels.cols; ++x) currentRegion[x] = (*regionOf)[row[x]];
    } else {
      std::copy(row, row + labels.cols, currentRegion.begin());
    }
    for (int x = 0; x < labels.cols; ++x) {
      const int own = currentRegion[x];
      int side = 1;
      if (y > 0 && x > 0 && currentRegion[x - 1] == own && upperRegion[x] == own &&
          upperRegion[x - 1] == own) {
        side = std::min(cap, 1 + std::min({current[x - 1], upper[x], upper[x - 1]}));
      }
      current[x] = side;
      sides[own] = std::max(sides[own], side);
    }
    std::swap(upper, current);
    std::swap(upperRegion, currentRegion);
  }
  return sides;
}

int JoinKeepingSquareSide(RegionGraph& graph, int a, int b, int side, SquareScratch& scratch) {
  const RegionSummary& ra = graph.regions[a];
  const RegionSummary& rb = graph.regions[b];
  // no square is wider or taller than the merged bounding box, and a narrower cap shrinks the
  // window or spares the search when the known side already fills the box
  const int boxSide = std::min(std::max(ra.x1, rb.x1) - std::min(ra.x0, rb.x0),
                               std::max(ra.y1, rb.y1) - std::min(ra.y0, rb.y0)) +
                      1;
  const int cap = std::min({side, FloorSqrt(ra.size + rb.size), boxSide});
  const int known = std::max(ra.side, rb.side);
  // a new square holds pixels of both regions, so it lies within both boxes grown by cap - 1
  const int wx0 = std::max(ra.x0, rb.x0) - (cap - 1), wy0 = std::max(ra.y0, rb.y0) - (cap - 1);
  const int wx1 = std::min(ra.x1, rb.x1) + (cap - 1), wy1 = std::min(ra.y1, rb.y1) + (cap - 1);

  const int root = JoinRegions(graph, a, b);
  RegionSummary& kept = graph.regions[root];
  if (known >= cap) {
    kept.side = std::max(known, cap);
  } else {
    const int found =
        SquareSideInWindow(graph, scratch, root, std::max(wx0, kept.x0), std::max(wy0, kept.y0),
                           std::min(wx1, kept.x1), std::min(wy1, kept.y1), cap);
    kept.side = std::max(known, found);
  }
  return root;
}

}  // namespace vistrel
