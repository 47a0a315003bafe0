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

// windows that add up to more than this many times the map are searched by one scan instead
constexpr int64_t kFullScanShare = 8;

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
  // one extra leading entry, never written, stands for the 0 left of the window
  scratch.upperRow.assign(width + 1, 0);
  scratch.currentRow.assign(width + 1, 0);
  int best = 0;
  int cachedLabel = -1;
  bool cachedMember = false;
  for (int y = y0; y <= y1; ++y) {
    const int* row = graph.labels.ptr<int>(y) + x0;
    int* current = scratch.currentRow.data() + 1;
    const int* upper = scratch.upperRow.data() + 1;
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
      const int grown = 1 + std::min({current[i - 1], upper[i], upper[i - 1]});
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
  const int cols = labels.cols;
  std::vector<int> upperRegion(cols, -1), currentRegion(cols, -1);
  std::vector<int> upper(cols, 0), current(cols, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    int* own = currentRegion.data();
    if (regionOf) {
      for (int x = 0; x < cols; ++x) own[x] = (*regionOf)[row[x]];
    } else {
      std::copy(row, row + cols, own);
    }
    const int* up = upperRegion.data();
    const int* upSide = upper.data();
    int* side = current.data();
    side[0] = 1;
    for (int x = 1; x < cols; ++x) {
      // on the first row up holds -1, which no region has
      const bool grows = own[x - 1] == own[x] && up[x] == own[x] && up[x - 1] == own[x];
      const int grown = std::min(cap, 1 + std::min({side[x - 1], upSide[x], upSide[x - 1]}));
      side[x] = grows ? grown : 1;
    }
    // one update per run of a region along the row
    for (int start = 0; start < cols;) {
      int end = start + 1;
      int best = side[start];
      while (end < cols && own[end] == own[start]) best = std::max(best, side[end++]);
      int& known = sides[own[start]];
      known = std::max(known, best);
      start = end;
    }
    std::swap(upper, current);
    std::swap(upperRegion, currentRegion);
  }
  return sides;
}

void RefreshSquareSides(RegionGraph& graph, int side, SquareScratch& scratch) {
  std::vector<int> unknown;
  int64_t work = 0;
  for (int r = 0; r < static_cast<int>(graph.regions.size()); ++r) {
    RegionSummary& region = graph.regions[r];
    if (graph.parent[r] != r || region.size == 0) continue;
    // a side known below its cap is the region's true side
    const bool exact =
        region.sideCap >= side || (region.sideCap > 0 && region.side < region.sideCap);
    if (exact) {
      region.side = std::min(region.side, side);
      region.sideCap = side;
    } else {
      unknown.push_back(r);
      work += static_cast<int64_t>(region.x1 - region.x0 + 1) * (region.y1 - region.y0 + 1);
    }
  }
  if (work > kFullScanShare * static_cast<int64_t>(graph.labels.total())) {
    const std::vector<int> regionOf = RootsOfAll(graph.parent);
    const std::vector<int> sides =
        InscribedSquareSides(graph.labels, static_cast<int>(graph.regions.size()), side, &regionOf);
    for (int r : unknown) graph.regions[r].side = sides[r];
  } else {
    for (int r : unknown) {
      RegionSummary& region = graph.regions[r];
      const int cap = std::min({side, FloorSqrt(region.size),
                                std::min(region.x1 - region.x0, region.y1 - region.y0) + 1});
      // the known side is a lower bound, so it settles the region once it reaches the cap
      if (region.side < cap) {
        region.side = std::max(
            region.side,
            SquareSideInWindow(graph, scratch, r, region.x0, region.y0, region.x1, region.y1, cap));
      } else {
        region.side = cap;
      }
    }
  }
  for (int r : unknown) graph.regions[r].sideCap = side;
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
  kept.sideCap = side;
  return root;
}

}  // namespace vistrel
