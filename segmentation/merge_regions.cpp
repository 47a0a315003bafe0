// Region merging on a label map: joining regions of the same flat colour, and scale-driven
// merging of regions too small for a scale.
//
// Both merges keep the regions in a union-find over the input labels (union by size). Each region
// keeps its pixel count, L*a*b* sums, bounding box, square side and a neighbour list that may hold
// labels merged away since it was last tidied. Only 4-adjacent regions are joined, so regions stay
// 4-connected, and the output regions are unions of the input ones: calling the scale merge once
// per scale with growing sides yields nested segmentations. The map is rewritten once at the end.
//
// Similar colours. Every adjacent pair goes into a min-heap by the distance of its mean colours;
// a popped pair is looked up through the union-find, and if its current distance has grown since
// it was queued it goes back with the new one, so pairs join in order of their current distance
// while the heap holds each adjacency once.
//
// Scale. A region's scale is the side of the largest axis-aligned square inside it; only
// min(scale, T) matters for the target side T, since a region that holds a T x T square is done.
// The first values come from one pass of the square dynamic programme over the map: the largest
// square of one label with bottom-right corner p has side 1 + the minimum of the sides at the
// left, upper and upper-left neighbours when all three carry p's label, else 1. When regions a
// and b merge, a new square must contain pixels of both, and a square of side at most
// c = min(T, floor(sqrt(|a| + |b|))) that contains a pixel of b lies within b's bounding box grown
// by c - 1. So the merged side is max(side a, side b), or, when that is below c, the largest square
// the same programme finds over the smaller of the two boxes grown by c - 1 (clipped to the merged
// box), membership read through the union-find. Small regions cost small windows, and no window
// exceeds the merged region's bounding box. A min-heap by (side, size, label) holds the regions
// still to merge; stale entries are recognised by their size, which grows with every merge.

#include "merge_regions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <tuple>

namespace {

struct Region {
  int size = 0;
  int64_t labSum[3] = {0, 0, 0};
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // bounding box, inclusive
  int side = 0;                          // inscribed square side, capped at the target side
  std::vector<int> neighbours;           // may still name regions merged away
  size_t tidyLength = 0;                 // neighbour count when last tidied
};

struct MergeState {
  const int* label = nullptr;
  int rows = 0;
  int cols = 0;
  int side = 1;
  int minArea = 0;
  int alive = 0;
  std::vector<Region> regions;
  std::vector<int> parent;
  std::vector<int> upperRow, currentRow;  // scratch rows of the square programme
};

int FindRoot(std::vector<int>& parent, int r) {
  while (parent[r] != r) {
    parent[r] = parent[parent[r]];
    r = parent[r];
  }
  return r;
}

int FloorSqrt(int n) {
  int s = static_cast<int>(std::sqrt(static_cast<double>(n)));
  while (static_cast<int64_t>(s + 1) * (s + 1) <= n) ++s;
  while (static_cast<int64_t>(s) * s > n) --s;
  return s;
}

int64_t BoxArea(const Region& r) {
  return static_cast<int64_t>(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1);
}

// Sizes, colour sums and boxes, one update per run of equal labels in a row.
void SummariseRegions(const cv::Mat& labels, const cv::Mat& lab, std::vector<Region>& regions) {
  for (Region& region : regions) {
    region.x0 = labels.cols;
    region.y0 = labels.rows;
  }
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    const uchar* colour = lab.ptr<uchar>(y);
    for (int start = 0; start < labels.cols;) {
      int end = start + 1;
      while (end < labels.cols && row[end] == row[start]) ++end;
      Region& region = regions[row[start]];
      region.size += end - start;
      for (int x = start; x < end; ++x) {
        for (int k = 0; k < 3; ++k) region.labSum[k] += colour[3 * x + k];
      }
      region.x0 = std::min(region.x0, start);
      region.x1 = std::max(region.x1, end - 1);
      region.y0 = std::min(region.y0, y);
      region.y1 = std::max(region.y1, y);
      start = end;
    }
  }
}

void AddNeighbourPair(std::vector<Region>& regions, int a, int b) {
  // consecutive border pixels mostly repeat the last pair, so skip those cheaply
  std::vector<int>& ofA = regions[a].neighbours;
  if (ofA.empty() || ofA.back() != b) ofA.push_back(b);
  std::vector<int>& ofB = regions[b].neighbours;
  if (ofB.empty() || ofB.back() != a) ofB.push_back(a);
}

void RecordNeighbours(const cv::Mat& labels, std::vector<Region>& regions) {
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    for (int x = 0; x + 1 < labels.cols; ++x) {
      if (row[x] != row[x + 1]) AddNeighbourPair(regions, row[x], row[x + 1]);
    }
    if (y + 1 == labels.rows) continue;
    const int* next = labels.ptr<int>(y + 1);
    for (int x = 0; x < labels.cols; ++x) {
      if (row[x] != next[x]) AddNeighbourPair(regions, row[x], next[x]);
    }
  }
  for (Region& region : regions) {
    std::vector<int>& list = region.neighbours;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    region.tidyLength = list.size();
  }
}

MergeState StartMerging(const cv::Mat& labels, const cv::Mat& lab) {
  CV_Assert(labels.type() == CV_32SC1 && labels.isContinuous() && !labels.empty());
  CV_Assert(lab.type() == CV_8UC3 && lab.size() == labels.size());
  double smallest = 0.0, largest = 0.0;
  cv::minMaxLoc(labels, &smallest, &largest);
  CV_Assert(smallest >= 0.0);
  const int regionCount = static_cast<int>(largest) + 1;

  MergeState state;
  state.label = labels.ptr<int>();
  state.rows = labels.rows;
  state.cols = labels.cols;
  state.regions.resize(regionCount);
  SummariseRegions(labels, lab, state.regions);
  RecordNeighbours(labels, state.regions);
  state.parent.resize(regionCount);
  for (int r = 0; r < regionCount; ++r) {
    state.parent[r] = r;
    if (state.regions[r].size > 0) {
      state.regions[r].side = 1;
      ++state.alive;
    }
  }
  return state;
}

void TidyNeighbours(MergeState& state, int id) {
  std::vector<int>& list = state.regions[id].neighbours;
  for (int& n : list) n = FindRoot(state.parent, n);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
  state.regions[id].tidyLength = list.size();
}

double ColourDistanceSquared(const Region& a, const Region& b) {
  // 8-bit L*a*b*: L is stored as L * 255 / 100, a and b with an offset that cancels out
  const double dl =
      (a.labSum[0] / static_cast<double>(a.size) - b.labSum[0] / static_cast<double>(b.size)) *
      (100.0 / 255.0);
  const double da =
      a.labSum[1] / static_cast<double>(a.size) - b.labSum[1] / static_cast<double>(b.size);
  const double db =
      a.labSum[2] / static_cast<double>(a.size) - b.labSum[2] / static_cast<double>(b.size);
  return dl * dl + da * da + db * db;
}

int NearestNeighbour(MergeState& state, int id) {
  TidyNeighbours(state, id);
  int nearest = -1;
  double nearestDistance = 0.0;
  for (int n : state.regions[id].neighbours) {
    const double d = ColourDistanceSquared(state.regions[id], state.regions[n]);
    if (nearest < 0 || d < nearestDistance) {
      nearest = n;
      nearestDistance = d;
    }
  }
  return nearest;
}

// Largest square (capped at cap) of pixels belonging to root within the window x0..x1, y0..y1.
int SquareSideInWindow(MergeState& state, int root, int x0, int y0, int x1, int y1, int cap) {
  const int width = x1 - x0 + 1;
  state.upperRow.assign(width, 0);
  state.currentRow.assign(width, 0);
  int best = 0;
  int cachedLabel = -1;
  bool cachedMember = false;
  for (int y = y0; y <= y1; ++y) {
    const int* row = state.label + static_cast<size_t>(y) * state.cols + x0;
    int* current = state.currentRow.data();
    const int* upper = state.upperRow.data();
    for (int i = 0; i < width; ++i) {
      if (row[i] != cachedLabel) {
        cachedLabel = row[i];
        cachedMember = FindRoot(state.parent, cachedLabel) == root;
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
    std::swap(state.upperRow, state.currentRow);
  }
  return best;
}

// Joins regions a and b (both roots); returns the surviving label.
int MergePair(MergeState& state, int a, int b) {
  const Region& ra = state.regions[a];
  const Region& rb = state.regions[b];
  const int cap = std::min(state.side, FloorSqrt(ra.size + rb.size));
  const int known = std::max(ra.side, rb.side);
  const Region& smaller = BoxArea(ra) <= BoxArea(rb) ? ra : rb;
  const int wx0 = smaller.x0 - (cap - 1), wy0 = smaller.y0 - (cap - 1);
  const int wx1 = smaller.x1 + (cap - 1), wy1 = smaller.y1 + (cap - 1);

  const bool keepA = ra.size > rb.size || (ra.size == rb.size && a < b);
  const int root = keepA ? a : b;
  const int child = keepA ? b : a;
  Region& kept = state.regions[root];
  Region& gone = state.regions[child];
  state.parent[child] = root;
  --state.alive;
  kept.size += gone.size;
  for (int k = 0; k < 3; ++k) kept.labSum[k] += gone.labSum[k];
  kept.x0 = std::min(kept.x0, gone.x0);
  kept.y0 = std::min(kept.y0, gone.y0);
  kept.x1 = std::max(kept.x1, gone.x1);
  kept.y1 = std::max(kept.y1, gone.y1);
  kept.neighbours.insert(kept.neighbours.end(), gone.neighbours.begin(), gone.neighbours.end());
  std::vector<int>().swap(gone.neighbours);
  if (kept.neighbours.size() > 2 * kept.tidyLength + 16) TidyNeighbours(state, root);

  if (known >= cap) {
    kept.side = cap;
  } else {
    const int found =
        SquareSideInWindow(state, root, std::max(wx0, kept.x0), std::max(wy0, kept.y0),
                           std::min(wx1, kept.x1), std::min(wy1, kept.y1), cap);
    kept.side = std::max(known, found);
  }
  return root;
}

int RenumberByFirstPixel(cv::Mat& labels, std::vector<int>& parent) {
  std::vector<int> dense(parent.size(), -1);
  int count = 0;
  int* label = labels.ptr<int>();
  int cachedLabel = -1;
  int cachedDense = -1;
  for (size_t p = 0, n = labels.total(); p < n; ++p) {
    if (label[p] != cachedLabel) {
      cachedLabel = label[p];
      const int root = FindRoot(parent, cachedLabel);
      if (dense[root] < 0) dense[root] = count++;
      cachedDense = dense[root];
    }
    label[p] = cachedDense;
  }
  return count;
}

struct PairEntry {
  double distance;
  int a;
  int b;
};

struct FarthestFirst {
  bool operator()(const PairEntry& x, const PairEntry& y) const {
    return std::tie(x.distance, x.a, x.b) > std::tie(y.distance, y.a, y.b);
  }
};

struct SideEntry {
  int side;
  int size;
  int id;
};

struct LargestFirst {
  bool operator()(const SideEntry& x, const SideEntry& y) const {
    return std::tie(x.side, x.size, x.id) > std::tie(y.side, y.size, y.id);
  }
};

bool IsSmall(const Region& region, const MergeState& state) {
  return region.size < state.minArea || region.side < state.side;
}

}  // namespace

int MergeSimilarRegions(cv::Mat& labels, const cv::Mat& lab, float maxDifference) {
  MergeState state = StartMerging(labels, lab);
  const double limit = static_cast<double>(maxDifference) * maxDifference;
  std::priority_queue<PairEntry, std::vector<PairEntry>, FarthestFirst> queue;
  for (int a = 0; a < static_cast<int>(state.regions.size()); ++a) {
    for (int b : state.regions[a].neighbours) {
      if (a >= b) continue;
      const double d = ColourDistanceSquared(state.regions[a], state.regions[b]);
      if (d < limit) queue.push({d, a, b});
    }
  }

  // join the most similar pair, re-queueing pairs whose means have drifted apart since
  while (!queue.empty() && state.alive > 1) {
    const PairEntry entry = queue.top();
    queue.pop();
    const int a = FindRoot(state.parent, entry.a);
    const int b = FindRoot(state.parent, entry.b);
    if (a == b) continue;
    const double d = ColourDistanceSquared(state.regions[a], state.regions[b]);
    if (d >= limit) continue;
    if (d > entry.distance) {
      queue.push({d, a, b});
      continue;
    }
    MergePair(state, a, b);
  }
  return RenumberByFirstPixel(labels, state.parent);
}

int MergeSmallRegions(cv::Mat& labels, const cv::Mat& lab, int minArea, int side) {
  MergeState state = StartMerging(labels, lab);
  state.side = std::max(side, 1);
  state.minArea = minArea;
  const int regionCount = static_cast<int>(state.regions.size());
  const std::vector<int> sides = InscribedSquareSides(labels, regionCount, state.side);
  std::priority_queue<SideEntry, std::vector<SideEntry>, LargestFirst> queue;
  for (int r = 0; r < regionCount; ++r) {
    Region& region = state.regions[r];
    region.side = sides[r];
    if (region.size > 0 && IsSmall(region, state)) queue.push({region.side, region.size, r});
  }

  // merge the region of smallest scale into its nearest-coloured neighbour, one at a time
  while (!queue.empty() && state.alive > 1) {
    const SideEntry entry = queue.top();
    queue.pop();
    if (state.parent[entry.id] != entry.id || state.regions[entry.id].size != entry.size) continue;
    const int target = NearestNeighbour(state, entry.id);
    if (target < 0) continue;
    const int root = MergePair(state, entry.id, target);
    const Region& merged = state.regions[root];
    if (IsSmall(merged, state)) queue.push({merged.side, merged.size, root});
  }
  return RenumberByFirstPixel(labels, state.parent);
}

std::vector<int> InscribedSquareSides(const cv::Mat& labels, int regionCount, int cap) {
  CV_Assert(labels.type() == CV_32SC1 && labels.isContinuous() && cap >= 1);
  std::vector<int> sides(regionCount, 0);
  std::vector<int> upper(labels.cols, 0), current(labels.cols, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    const int* above = y > 0 ? labels.ptr<int>(y - 1) : nullptr;
    for (int x = 0; x < labels.cols; ++x) {
      const int own = row[x];
      int side = 1;
      if (above && x > 0 && row[x - 1] == own && above[x] == own && above[x - 1] == own) {
        side = std::min(cap, 1 + std::min({current[x - 1], upper[x], upper[x - 1]}));
      }
      current[x] = side;
      sides[own] = std::max(sides[own], side);
    }
    std::swap(upper, current);
  }
  return sides;
}
