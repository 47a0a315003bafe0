// Region merging on a label map: joining regions of the same flat colour, and scale-driven
// merging of regions too small for a scale.
//
// Both merges work on a RegionGraph: a union-find over the labels of the map it was built from
// (union by size), whose roots are the current regions. Each region keeps its pixel count, L*a*b*
// sums, bounding box, square side and a list of borders (adjacent label, number of pixel pairs
// across, sum of the colour gradient along them) that may hold labels merged away since it was
// last tidied (tidied before the region merges, or when the list has doubled); tidying adds up the
// borders that now lead to the same region. The map is
// scanned once to build the graph; the merges then touch pixels only to find square sides, and
// WriteLabels writes the current regions out. Only 4-adjacent regions are joined, so regions stay
// 4-connected, and later regions are unions of earlier ones: running the scale merge once per
// scale with growing sides on one graph yields nested segmentations.
//
// Similar colours. Every adjacent pair goes into a min-heap by the distance of its mean colours;
// a popped pair is looked up through the union-find, and if its current distance has grown since
// it was queued it goes back with the new one, so pairs join in order of their current distance
// while the heap holds each adjacency once.
//
// Weak borders. The same lazy heap, keyed by border strength (the mean gradient along the border,
// or half the mean-colour difference when larger), dissolves every border weaker than a limit;
// borders of merged regions add up, so a border is judged as a whole, not at its weakest pixel.
//
// Target of a scale merge. A region too small for the scale joins the neighbour that minimises
// the mean-colour difference plus the mean gradient along their shared border, both in Delta E.
// Mean colours alone let a small region whose mean sits between two neighbours cross a sharp edge
// to the slightly nearer one, and at the coarse scales such a leak joins object and background;
// the border term makes it cost what the edge is worth, so the region goes to the side it blends
// into. Equal costs keep the neighbour of smallest label.
//
// Scale. A region's scale is the side of the largest axis-aligned square inside it; only
// min(scale, T) matters for the target side T, since a region that holds a T x T square is done.
// The first values come from one pass of the square dynamic programme over the map: the largest
// square of one label with bottom-right corner p has side 1 + the minimum of the sides at the
// left, upper and upper-left neighbours when all three carry p's label, else 1. When regions a
// and b merge, a new square must contain pixels of both, and a square of side at most
// c = min(T, floor(sqrt(|a| + |b|))) that contains a pixel of b lies within b's bounding box grown
// by c - 1, and likewise for a. So the merged side is max(side a, side b), or, when that is below
// c, the largest square the same programme finds where the two boxes grown by c - 1 overlap
// (clipped to the merged box), membership read through the union-find. Small regions cost small
// windows, and no window exceeds the merged region's bounding box. A min-heap by (side, size,
// label) holds the regions still to merge; stale entries are recognised by their size, which grows
// with every merge.

#include "merge_regions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <tuple>

namespace vistrel {

namespace {

using Region = RegionSummary;

// What one scale merge needs besides the graph.
struct ScaleTarget {
  int side = 1;
  int minArea = 0;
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
      int64_t sums[3] = {0, 0, 0};
      for (int x = start; x < end; ++x) {
        for (int k = 0; k < 3; ++k) sums[k] += colour[3 * x + k];
      }
      for (int k = 0; k < 3; ++k) region.labSum[k] += sums[k];
      region.x0 = std::min(region.x0, start);
      region.x1 = std::max(region.x1, end - 1);
      region.y0 = std::min(region.y0, y);
      region.y1 = std::max(region.y1, y);
      start = end;
    }
  }
}

void AddBorder(std::vector<Border>& list, int other, float gradient) {
  // consecutive border pixels mostly repeat the last pair, so extend that one cheaply
  if (list.empty() || list.back().label != other) list.push_back({other, 0, 0.0});
  ++list.back().length;
  list.back().gradientSum += gradient;
}

void AddNeighbourPair(std::vector<Region>& regions, int a, int b, float gradient) {
  AddBorder(regions[a].neighbours, b, gradient);
  AddBorder(regions[b].neighbours, a, gradient);
}

// Sorts a border list by label and combines the entries of one label.
void CombineBorders(std::vector<Border>& list) {
  std::sort(list.begin(), list.end(),
            [](const Border& x, const Border& y) { return x.label < y.label; });
  size_t out = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (out > 0 && list[out - 1].label == list[i].label) {
      list[out - 1].length += list[i].length;
      list[out - 1].gradientSum += list[i].gradientSum;
    } else {
      list[out++] = list[i];
    }
  }
  list.resize(out);
}

void RecordNeighbours(const cv::Mat& labels, const cv::Mat& gradient,
                      std::vector<Region>& regions) {
  const bool hasGradient = !gradient.empty();
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    const float* g = hasGradient ? gradient.ptr<float>(y) : nullptr;
    for (int x = 0; x + 1 < labels.cols; ++x) {
      if (row[x] != row[x + 1])
        AddNeighbourPair(regions, row[x], row[x + 1], g ? 0.5f * (g[x] + g[x + 1]) : 0.0f);
    }
    if (y + 1 == labels.rows) continue;
    const int* next = labels.ptr<int>(y + 1);
    const float* gNext = hasGradient ? gradient.ptr<float>(y + 1) : nullptr;
    for (int x = 0; x < labels.cols; ++x) {
      if (row[x] != next[x])
        AddNeighbourPair(regions, row[x], next[x], g ? 0.5f * (g[x] + gNext[x]) : 0.0f);
    }
  }
  for (Region& region : regions) {
    CombineBorders(region.neighbours);
    region.tidyLength = region.neighbours.size();
  }
}

void TidyNeighbours(RegionGraph& graph, int id) {
  std::vector<Border>& list = graph.regions[id].neighbours;
  for (Border& n : list) n.label = FindRoot(graph.parent, n.label);
  CombineBorders(list);
  list.erase(
      std::remove_if(list.begin(), list.end(), [id](const Border& n) { return n.label == id; }),
      list.end());
  graph.regions[id].tidyLength = list.size();
}

double ColourDistanceSquared(const Region& a, const Region& b) {
  // 8-bit L*a*b*: L is stored as L * 255 / 100, a and b with an offset that cancels out
  const double sizeA = a.size, sizeB = b.size;
  const double dl = (a.labSum[0] / sizeA - b.labSum[0] / sizeB) * (100.0 / 255.0);
  const double da = a.labSum[1] / sizeA - b.labSum[1] / sizeB;
  const double db = a.labSum[2] / sizeA - b.labSum[2] / sizeB;
  return dl * dl + da * da + db * db;
}

// The adjacent region that id joins most naturally: the one for which the difference of the mean
// colours plus the mean gradient along the shared border is smallest (both Delta E). The border
// term keeps a region from leaking across a sharp edge to a neighbour whose mean happens to be
// close, and prefers the side it blends into.
int NearestNeighbour(RegionGraph& graph, int id) {
  TidyNeighbours(graph, id);
  const Region& own = graph.regions[id];
  int nearest = -1;
  double nearestCost = 0.0;
  for (const Border& border : own.neighbours) {
    const double cost = std::sqrt(ColourDistanceSquared(own, graph.regions[border.label])) +
                        border.gradientSum / border.length;
    if (nearest < 0 || cost < nearestCost) {
      nearest = border.label;
      nearestCost = cost;
    }
  }
  return nearest;
}

// Largest square (capped at cap) of pixels belonging to root within the window x0..x1, y0..y1.
int SquareSideInWindow(RegionGraph& graph, ScaleTarget& target, int root, int x0, int y0, int x1,
                       int y1, int cap) {
  const int width = x1 - x0 + 1;
  target.upperRow.assign(width, 0);
  target.currentRow.assign(width, 0);
  int best = 0;
  int cachedLabel = -1;
  bool cachedMember = false;
  for (int y = y0; y <= y1; ++y) {
    const int* row = graph.labels.ptr<int>(y) + x0;
    int* current = target.currentRow.data();
    const int* upper = target.upperRow.data();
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
    std::swap(target.upperRow, target.currentRow);
  }
  return best;
}

// Joins regions a and b (both roots); returns the surviving label. With a target, the merged
// region's square side is brought up to date.
int MergePair(RegionGraph& graph, int a, int b, ScaleTarget* target) {
  const Region& ra = graph.regions[a];
  const Region& rb = graph.regions[b];
  // no square is wider or taller than the merged bounding box, and a narrower cap shrinks the
  // window or spares the search when the known side already fills the box
  const int boxSide = std::min(std::max(ra.x1, rb.x1) - std::min(ra.x0, rb.x0),
                               std::max(ra.y1, rb.y1) - std::min(ra.y0, rb.y0)) +
                      1;
  const int cap = target ? std::min({target->side, FloorSqrt(ra.size + rb.size), boxSide}) : 1;
  const int known = std::max(ra.side, rb.side);
  // a new square holds pixels of both regions, so it lies within both boxes grown by cap - 1
  const int wx0 = std::max(ra.x0, rb.x0) - (cap - 1), wy0 = std::max(ra.y0, rb.y0) - (cap - 1);
  const int wx1 = std::min(ra.x1, rb.x1) + (cap - 1), wy1 = std::min(ra.y1, rb.y1) + (cap - 1);

  const bool keepA = ra.size > rb.size || (ra.size == rb.size && a < b);
  const int root = keepA ? a : b;
  const int child = keepA ? b : a;
  Region& kept = graph.regions[root];
  Region& gone = graph.regions[child];
  graph.parent[child] = root;
  --graph.alive;
  kept.size += gone.size;
  for (int k = 0; k < 3; ++k) kept.labSum[k] += gone.labSum[k];
  kept.x0 = std::min(kept.x0, gone.x0);
  kept.y0 = std::min(kept.y0, gone.y0);
  kept.x1 = std::max(kept.x1, gone.x1);
  kept.y1 = std::max(kept.y1, gone.y1);
  kept.neighbours.insert(kept.neighbours.end(), gone.neighbours.begin(), gone.neighbours.end());
  std::vector<Border>().swap(gone.neighbours);
  if (kept.neighbours.size() > 2 * kept.tidyLength + 16) TidyNeighbours(graph, root);

  if (known >= cap) {
    kept.side = std::max(known, cap);
  } else {
    const int found =
        SquareSideInWindow(graph, *target, root, std::max(wx0, kept.x0), std::max(wy0, kept.y0),
                           std::min(wx1, kept.x1), std::min(wy1, kept.y1), cap);
    kept.side = std::max(known, found);
  }
  return root;
}

// The current region of every label, one root search per label rather than one per run of
// pixels.
std::vector<int> RootsOfLabels(std::vector<int>& parent) {
  std::vector<int> roots(parent.size());
  for (size_t r = 0; r < parent.size(); ++r) roots[r] = FindRoot(parent, static_cast<int>(r));
  return roots;
}

// Square sides (capped) of the regions a map's labels stand for; parent is the union-find that
// maps a label to its region (null: each label is its own region).
std::vector<int> ScanSquareSides(const cv::Mat& labels, int regionCount, int cap,
                                 std::vector<int>* parent) {
  std::vector<int> sides(regionCount, 0);
  const std::vector<int> regionOf = parent ? RootsOfLabels(*parent) : std::vector<int>();
  std::vector<int> upperRegion(labels.cols, -1), currentRegion(labels.cols, -1);
  std::vector<int> upper(labels.cols, 0), current(labels.cols, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    if (parent) {
      for (int x = 0; x < labels.cols; ++x) currentRegion[x] = regionOf[row[x]];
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

bool IsSmall(const Region& region, const ScaleTarget& target) {
  return region.size < target.minArea || region.side < target.side;
}

// How firmly a border separates two regions, in Delta E: the mean colour gradient along it, or
// half the difference of the two mean colours when that is larger. The gradient finds sharp
// edges; the mean difference finds soft ones, whose gradient is spread over several pixels and
// reads low everywhere, and counts half so that two textured regions whose means differ a little
// can still join across a weak border.
double BorderStrength(const RegionGraph& graph, int a, const Border& border) {
  const double gradient = border.gradientSum / border.length;
  const double colour =
      std::sqrt(ColourDistanceSquared(graph.regions[a], graph.regions[border.label]));
  return std::max(gradient, 0.5 * colour);
}

// BorderStrength between the current regions a and b, or -1 when they are not adjacent.
double CurrentBorderStrength(RegionGraph& graph, int a, int b) {
  TidyNeighbours(graph, a);
  for (const Border& border : graph.regions[a].neighbours) {
    if (border.label == b) return BorderStrength(graph, a, border);
  }
  return -1.0;
}

// Joins adjacent regions in order of a pair cost, cheapest first, while it stays below limit.
// Every adjacent pair is queued once with startCost(a, border); a popped pair is looked up through
// the union-find, and if its currentCost(a, b) has grown since it was queued it goes back with
// the new one. A negative current cost means the two are no longer adjacent.
template <typename StartCost, typename CurrentCost>
void JoinCheapestPairs(RegionGraph& graph, double limit, StartCost startCost,
                       CurrentCost currentCost) {
  std::priority_queue<PairEntry, std::vector<PairEntry>, FarthestFirst> queue;
  for (int a = 0; a < static_cast<int>(graph.regions.size()); ++a) {
    if (graph.parent[a] != a || graph.regions[a].size == 0) continue;
    TidyNeighbours(graph, a);
    for (const Border& border : graph.regions[a].neighbours) {
      if (a >= border.label) continue;
      const double cost = startCost(a, border);
      if (cost < limit) queue.push({cost, a, border.label});
    }
  }
  while (!queue.empty() && graph.alive > 1) {
    const PairEntry entry = queue.top();
    queue.pop();
    const int a = FindRoot(graph.parent, entry.a);
    const int b = FindRoot(graph.parent, entry.b);
    if (a == b) continue;
    const double cost = currentCost(a, b);
    if (cost < 0.0 || cost >= limit) continue;
    if (cost > entry.distance) {
      queue.push({cost, a, b});
      continue;
    }
    MergePair(graph, a, b, nullptr);
  }
}

}  // namespace

RegionGraph BuildRegionGraph(const cv::Mat& labels, const cv::Mat& lab, const cv::Mat& gradient) {
  CV_Assert(labels.type() == CV_32SC1 && labels.isContinuous() && !labels.empty());
  CV_Assert(lab.type() == CV_8UC3 && lab.size() == labels.size());
  double smallest = 0.0, largest = 0.0;
  cv::minMaxLoc(labels, &smallest, &largest);
  CV_Assert(smallest >= 0.0);
  const int regionCount = static_cast<int>(largest) + 1;

  RegionGraph graph;
  graph.labels = labels;
  graph.regions.resize(regionCount);
  SummariseRegions(labels, lab, graph.regions);
  CV_Assert(gradient.empty() || (gradient.type() == CV_32FC1 && gradient.size() == labels.size()));
  RecordNeighbours(labels, gradient, graph.regions);
  graph.parent.resize(regionCount);
  for (int r = 0; r < regionCount; ++r) {
    graph.parent[r] = r;
    if (graph.regions[r].size > 0) {
      graph.regions[r].side = 1;
      ++graph.alive;
    }
  }
  return graph;
}

void MergeSimilarRegions(RegionGraph& graph, float maxDifference) {
  const double limit = static_cast<double>(maxDifference) * maxDifference;
  const auto meanDistance = [&graph](int a, int b) {
    return ColourDistanceSquared(graph.regions[a], graph.regions[b]);
  };
  JoinCheapestPairs(
      graph, limit, [&](int a, const Border& border) { return meanDistance(a, border.label); },
      meanDistance);
}

void MergeSmallRegions(RegionGraph& graph, int minArea, int side) {
  ScaleTarget target;
  target.side = std::max(side, 1);
  target.minArea = minArea;
  const int regionCount = static_cast<int>(graph.regions.size());
  const std::vector<int> sides =
      ScanSquareSides(graph.labels, regionCount, target.side, &graph.parent);
  std::priority_queue<SideEntry, std::vector<SideEntry>, LargestFirst> queue;
  for (int r = 0; r < regionCount; ++r) {
    if (graph.parent[r] != r || graph.regions[r].size == 0) continue;
    Region& region = graph.regions[r];
    region.side = sides[r];
    if (IsSmall(region, target)) queue.push({region.side, region.size, r});
  }

  // merge the region of smallest scale into the neighbour it joins most naturally, one at a time
  while (!queue.empty() && graph.alive > 1) {
    const SideEntry entry = queue.top();
    queue.pop();
    if (graph.parent[entry.id] != entry.id || graph.regions[entry.id].size != entry.size) continue;
    const int nearest = NearestNeighbour(graph, entry.id);
    if (nearest < 0) continue;
    const int root = MergePair(graph, entry.id, nearest, &target);
    const Region& merged = graph.regions[root];
    if (IsSmall(merged, target)) queue.push({merged.side, merged.size, root});
  }
}

int WriteLabels(RegionGraph& graph, cv::Mat& out) {
  if (!out.isContinuous()) out.release();
  out.create(graph.labels.size(), CV_32SC1);
  std::vector<int> dense(graph.parent.size(), -1);
  const std::vector<int> rootOf = RootsOfLabels(graph.parent);
  int count = 0;
  const int* label = graph.labels.ptr<int>();
  int* written = out.ptr<int>();
  int cachedLabel = -1;
  int cachedDense = -1;
  for (size_t p = 0, n = graph.labels.total(); p < n; ++p) {
    if (label[p] != cachedLabel) {
      cachedLabel = label[p];
      int& number = dense[rootOf[cachedLabel]];
      if (number < 0) number = count++;
      cachedDense = number;
    }
    written[p] = cachedDense;
  }
  return count;
}

int MergeSimilarRegions(cv::Mat& labels, const cv::Mat& lab, float maxDifference) {
  RegionGraph graph = BuildRegionGraph(labels, lab);
  MergeSimilarRegions(graph, maxDifference);
  return WriteLabels(graph, labels);  // each label is read before it is overwritten
}

int MergeSmallRegions(cv::Mat& labels, const cv::Mat& lab, int minArea, int side) {
  RegionGraph graph = BuildRegionGraph(labels, lab);
  MergeSmallRegions(graph, minArea, side);
  return WriteLabels(graph, labels);
}

std::vector<int> InscribedSquareSides(const cv::Mat& labels, int regionCount, int cap) {
  CV_Assert(labels.type() == CV_32SC1 && labels.isContinuous() && cap >= 1);
  return ScanSquareSides(labels, regionCount, cap, nullptr);
}

void MergeWeakBorders(RegionGraph& graph, float maxStrength) {
  JoinCheapestPairs(
      graph, maxStrength,
      [&graph](int a, const Border& border) { return BorderStrength(graph, a, border); },
      [&graph](int a, int b) { return CurrentBorderStrength(graph, a, b); });
}

}  // namespace vistrel
