// The segmentation that follows a mask under SegmentImage's rules.
//
// It runs SegmentImage's stages on the same region graph and the same square bookkeeping, so
// that whatever it gains over SegmentImage comes from the mask alone: the basins are first cut
// along the mask, so the finest regions lose nothing to the outline; every join of two regions
// that are both large enough is kept to one side of the mask; and a region too small for a scale
// stays on its side whenever it can. It crosses the mask only when its side offers no neighbour
// (an object part narrower than the scale's square, a hole in the object), as any segmentation
// under the square rule must.
//
// Each region carries the number of its object pixels beside the graph's sums, so its side (the
// side most of its pixels lie on) is known after every join.
//
// The rule check works on the written label maps alone, with its own flood fill, its own square
// search (the largest square of equal labels ending at each pixel, from the three squares ending
// at its left, upper and upper-left neighbours) and its own colour sums.

#include "guided_segmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <queue>
#include <tuple>
#include <vector>

#include "inscribed_square.h"
#include "merge_regions.h"
#include "over_segment.h"
#include "region_graph.h"
#include "union_find.h"
#include "vistrel/segment_image.h"

namespace vistrel {

namespace {

// The region graph with every label's count of object pixels (current for roots).
struct MaskedGraph {
  RegionGraph graph;
  std::vector<int> objectPixels;
};

bool OnObject(const MaskedGraph& g, int r) {
  return 2 * static_cast<int64_t>(g.objectPixels[r]) > g.graph.regions[r].size;
}

bool SameSide(const MaskedGraph& g, int a, int b) { return OnObject(g, a) == OnObject(g, b); }

// Joins the current regions a and b, keeping the square side exact when scratch is given.
int Join(MaskedGraph& g, int a, int b, int side = 0, SquareScratch* scratch = nullptr) {
  const int objects = g.objectPixels[a] + g.objectPixels[b];
  const int root =
      scratch ? JoinKeepingSquareSide(g.graph, a, b, side, *scratch) : JoinRegions(g.graph, a, b);
  g.objectPixels[root] = objects;
  return root;
}

// Every basin split into its 4-connected pieces of one side of the mask, labelled 0 .. n - 1 in
// raster order of their first pixels.
cv::Mat CutAlongMask(const cv::Mat& basins, const cv::Mat& object) {
  cv::Mat cut(basins.size(), CV_32SC1, cv::Scalar(-1));
  const int cols = basins.cols;
  const int total = static_cast<int>(basins.total());
  const int* basin = basins.ptr<int>();
  int* out = cut.ptr<int>();
  std::vector<uchar> inside(total);
  for (int y = 0; y < basins.rows; ++y) {
    const uchar* mask = object.ptr<uchar>(y);
    for (int x = 0; x < cols; ++x) inside[y * cols + x] = mask[x] != 0;
  }
  std::vector<int> stack;
  int count = 0;
  for (int p = 0; p < total; ++p) {
    if (out[p] >= 0) continue;
    out[p] = count;
    stack.push_back(p);
    while (!stack.empty()) {
      const int q = stack.back();
      stack.pop_back();
      const int x = q % cols;
      const int around[4] = {x > 0 ? q - 1 : -1, x + 1 < cols ? q + 1 : -1, q - cols,
                             q + cols < total ? q + cols : -1};
      for (int r : around) {
        if (r < 0 || out[r] >= 0 || basin[r] != basin[q] || inside[r] != inside[q]) continue;
        out[r] = count;
        stack.push_back(r);
      }
    }
    ++count;
  }
  return cut;
}

struct PairEntry {
  double cost;
  int a;
  int b;
};

struct CostliestLast {
  bool operator()(const PairEntry& x, const PairEntry& y) const {
    return std::tie(x.cost, x.a, x.b) > std::tie(y.cost, y.a, y.b);
  }
};

double CurrentBorderStrength(RegionGraph& graph, int a, int b) {
  TidyNeighbours(graph, a);
  for (const Border& border : BordersOf(graph, a)) {
    if (border.label == b) return BorderStrength(graph, a, border);
  }
  return -1.0;
}

// The segmentation's lazy heap of adjacent pairs, cheapest first while below limit, restricted to
// pairs on the same side of the mask. Joining two regions of one side keeps that side, so the
// sides do not change while the heap runs. A negative current cost means no longer adjacent.
template <typename StartCost, typename CurrentCost>
void JoinCheapestSameSidePairs(MaskedGraph& g, double limit, StartCost startCost,
                               CurrentCost currentCost) {
  RegionGraph& graph = g.graph;
  std::priority_queue<PairEntry, std::vector<PairEntry>, CostliestLast> queue;
  for (int a = 0; a < static_cast<int>(graph.regions.size()); ++a) {
    if (graph.parent[a] != a || graph.regions[a].size == 0) continue;
    TidyNeighbours(graph, a);
    for (const Border& border : BordersOf(graph, a)) {
      if (a >= border.label || !SameSide(g, a, border.label)) continue;
      const double cost = startCost(a, border);
      if (cost < limit) queue.push({cost, a, border.label});
    }
  }
  while (!queue.empty() && graph.alive > 1) {
    const PairEntry entry = queue.top();
    queue.pop();
    const int a = FindRoot(graph.parent, entry.a);
    const int b = FindRoot(graph.parent, entry.b);
    if (a == b || !SameSide(g, a, b)) continue;
    const double cost = currentCost(a, b);
    if (cost < 0.0 || cost >= limit) continue;
    if (cost > entry.cost) {
      queue.push({cost, a, b});
      continue;
    }
    Join(g, a, b);
  }
}

void MergeSimilarSameSide(MaskedGraph& g, float maxDifference) {
  const double limit = static_cast<double>(maxDifference) * maxDifference;
  const auto meanDistance = [&g](int a, int b) {
    return ColourDistanceSquared(g.graph.regions[a], g.graph.regions[b]);
  };
  JoinCheapestSameSidePairs(
      g, limit, [&](int a, const Border& border) { return meanDistance(a, border.label); },
      meanDistance);
}

void MergeWeakSameSide(MaskedGraph& g, double maxStrength) {
  JoinCheapestSameSidePairs(
      g, maxStrength,
      [&g](int a, const Border& border) { return BorderStrength(g.graph, a, border); },
      [&g](int a, int b) { return CurrentBorderStrength(g.graph, a, b); });
}

// The neighbour a too-small region joins: of those on its own side, the one of least colour
// difference plus mean border gradient (the first label on ties), as the segmentation chooses;
// the best of all neighbours when none is on its side. -1 without neighbours.
int NearestNeighbourOnSide(MaskedGraph& g, int id) {
  RegionGraph& graph = g.graph;
  TidyNeighbours(graph, id);
  const RegionSummary& own = graph.regions[id];
  int nearest[2] = {-1, -1};  // other side, own side
  double nearestCost[2] = {0.0, 0.0};
  for (const Border& border : BordersOf(graph, id)) {
    const double cost = std::sqrt(ColourDistanceSquared(own, graph.regions[border.label])) +
                        border.gradientSum / border.length;
    const int k = SameSide(g, id, border.label) ? 1 : 0;
    if (nearest[k] < 0 || cost < nearestCost[k]) {
      nearest[k] = border.label;
      nearestCost[k] = cost;
    }
  }
  return nearest[1] >= 0 ? nearest[1] : nearest[0];
}

struct SideEntry {
  int side;
  int size;
  int id;
};

struct LargestLast {
  bool operator()(const SideEntry& x, const SideEntry& y) const {
    return std::tie(x.side, x.size, x.id) > std::tie(y.side, y.size, y.id);
  }
};

bool IsSmall(const RegionSummary& region, int minArea, int side) {
  return region.size < minArea || region.side < side;
}

// MergeSmallRegions with the neighbour chosen on the region's own side of the mask.
void MergeSmallAlongMask(MaskedGraph& g, int minArea, int side) {
  RegionGraph& graph = g.graph;
  side = std::max(side, 1);
  SquareScratch scratch;
  RefreshSquareSides(graph, side, scratch);
  std::priority_queue<SideEntry, std::vector<SideEntry>, LargestLast> queue;
  for (int r = 0; r < static_cast<int>(graph.regions.size()); ++r) {
    const RegionSummary& region = graph.regions[r];
    if (graph.parent[r] != r || region.size == 0) continue;
    if (IsSmall(region, minArea, side)) queue.push({region.side, region.size, r});
  }
  while (!queue.empty() && graph.alive > 1) {
    const SideEntry entry = queue.top();
    queue.pop();
    if (graph.parent[entry.id] != entry.id || graph.regions[entry.id].size != entry.size) continue;
    const int nearest = NearestNeighbourOnSide(g, entry.id);
    if (nearest < 0) continue;
    const int root = Join(g, entry.id, nearest, side, &scratch);
    const RegionSummary& merged = graph.regions[root];
    if (IsSmall(merged, minArea, side)) queue.push({merged.side, merged.size, root});
  }
}

std::vector<int> ObjectPixelsPerLabel(const cv::Mat& labels, const cv::Mat& object, int count) {
  std::vector<int> objectPixels(count, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    const uchar* mask = object.ptr<uchar>(y);
    for (int x = 0; x < labels.cols; ++x) objectPixels[label[x]] += mask[x] != 0;
  }
  return objectPixels;
}

// Number of 4-connected pieces of equal labels.
int PieceCount(const cv::Mat& labels) {
  const int cols = labels.cols;
  const int total = static_cast<int>(labels.total());
  const int* label = labels.ptr<int>();
  std::vector<uchar> seen(total, 0);
  std::vector<int> stack;
  int pieces = 0;
  for (int p = 0; p < total; ++p) {
    if (seen[p]) continue;
    ++pieces;
    seen[p] = 1;
    stack.push_back(p);
    while (!stack.empty()) {
      const int q = stack.back();
      stack.pop_back();
      const int x = q % cols;
      const int around[4] = {x > 0 ? q - 1 : -1, x + 1 < cols ? q + 1 : -1, q - cols,
                             q + cols < total ? q + cols : -1};
      for (int r : around) {
        if (r < 0 || seen[r] || label[r] != label[q]) continue;
        seen[r] = 1;
        stack.push_back(r);
      }
    }
  }
  return pieces;
}

// Side of the largest square of equal labels of every label (uncapped).
std::vector<int> LargestSquares(const cv::Mat& labels, int count) {
  std::vector<int> largest(count, 0);
  std::vector<int> upper(labels.cols, 0), current(labels.cols, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    const int* above = y > 0 ? labels.ptr<int>(y - 1) : nullptr;
    for (int x = 0; x < labels.cols; ++x) {
      const bool grows =
          x > 0 && above && row[x - 1] == row[x] && above[x] == row[x] && above[x - 1] == row[x];
      current[x] = grows ? 1 + std::min({current[x - 1], upper[x], upper[x - 1]}) : 1;
      largest[row[x]] = std::max(largest[row[x]], current[x]);
    }
    std::swap(upper, current);
  }
  return largest;
}

std::string Describe(int s, const std::string& what) {
  return "scale " + std::to_string(s) + ": " + what;
}

}  // namespace

cv::Mat MeanColours(const cv::Mat& image, const cv::Mat& labels) {
  const size_t count = static_cast<size_t>(RegionCount(labels));
  std::vector<int64_t> sums(3 * count, 0), sizes(count, 0);
  for (int y = 0; y < image.rows; ++y) {
    const uchar* colour = image.ptr<uchar>(y);
    const int* label = labels.ptr<int>(y);
    for (int x = 0; x < image.cols; ++x) {
      for (int k = 0; k < 3; ++k) sums[3 * label[x] + k] += colour[3 * x + k];
      ++sizes[label[x]];
    }
  }
  cv::Mat painted(image.size(), CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    uchar* out = painted.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x) {
      const int64_t size = sizes[label[x]];
      for (int k = 0; k < 3; ++k)
        out[3 * x + k] = static_cast<uchar>((2 * sums[3 * label[x] + k] + size) / (2 * size));
    }
  }
  return painted;
}

void SegmentAlongMask(const cv::Mat& image, const cv::Mat& object, CoarseBorders coarse,
                      const int* areas, const int* scales, int scaleCount, int markerWindow,
                      float flatLevel, cv::Mat* labelMaps, cv::Mat* segmentImages,
                      Basins basinsCut) {
  CV_Assert(image.type() == CV_8UC3 && !image.empty());
  CV_Assert(object.type() == CV_8UC1 && object.size() == image.size());
  cv::Mat lab;
  cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
  const cv::Mat gradient = ColourGradient(lab);
  cv::Mat basins;
  OverSegment(lab, gradient, MarkerWindowForSize(image.size(), markerWindow), basins);
  const cv::Mat cut = basinsCut == Basins::kCut ? CutAlongMask(basins, object) : basins;

  MaskedGraph g;
  g.graph = BuildRegionGraph(cut, lab, gradient);
  g.objectPixels = ObjectPixelsPerLabel(cut, object, static_cast<int>(g.graph.regions.size()));
  MergeSimilarSameSide(g, flatLevel);
  for (int s = 0; s < scaleCount; ++s) {
    MergeSmallAlongMask(g, areas[s], scales[s]);
    if (s > 0 && scales[s] > scales[s - 1]) {
      MergeWeakSameSide(g, coarse == CoarseBorders::kWeak
                               ? static_cast<double>(flatLevel * static_cast<float>(s + 1))
                               : std::numeric_limits<double>::infinity());
    }
    WriteLabels(g.graph, labelMaps[s]);
    segmentImages[s] = MeanColours(image, labelMaps[s]);
  }
}

std::string FirstRuleBreach(const cv::Mat& image, const cv::Mat* labelMaps,
                            const cv::Mat* segmentImages, const int* areas, const int* scales,
                            int scaleCount) {
  for (int s = 0; s < scaleCount; ++s) {
    const cv::Mat& labels = labelMaps[s];
    if (labels.type() != CV_32SC1 || !labels.isContinuous() || labels.size() != image.size())
      return Describe(s, "label map not CV_32SC1, continuous, of the image's size");
    double smallest = 0.0;
    cv::minMaxLoc(labels, &smallest, nullptr);
    if (smallest < 0.0) return Describe(s, "negative label");
    const int count = RegionCount(labels);
    std::vector<int> sizes(count, 0);
    for (size_t p = 0; p < labels.total(); ++p) ++sizes[labels.ptr<int>()[p]];
    for (int r = 0; r < count; ++r) {
      if (sizes[r] == 0) return Describe(s, "label " + std::to_string(r) + " unused");
    }
    const int pieces = PieceCount(labels);
    if (pieces != count) {
      return Describe(s, std::to_string(pieces) + " 4-connected pieces for " +
                             std::to_string(count) + " regions");
    }
    if (count > 1) {
      const std::vector<int> squares = LargestSquares(labels, count);
      for (int r = 0; r < count; ++r) {
        if (squares[r] < scales[s] || sizes[r] < areas[s]) {
          return Describe(s, "region " + std::to_string(r) + " has " + std::to_string(sizes[r]) +
                                 " pixels and a largest square of side " +
                                 std::to_string(squares[r]));
        }
      }
    }
    if (s > 0) {
      std::vector<int> coarser(RegionCount(labelMaps[s - 1]), -1);
      for (size_t p = 0; p < labels.total(); ++p) {
        int& known = coarser[labelMaps[s - 1].ptr<int>()[p]];
        const int here = labels.ptr<int>()[p];
        if (known >= 0 && known != here) return Describe(s, "a finer region is split");
        known = here;
      }
    }
    const cv::Mat means = MeanColours(image, labels);
    if (segmentImages[s].type() != CV_8UC3 || segmentImages[s].size() != image.size() ||
        cv::norm(means, segmentImages[s], cv::NORM_INF) != 0.0)
      return Describe(s, "segment image is not the regions' mean colours");
  }
  return "";
}

int RegionCount(const cv::Mat& labels) {
  double largest = 0.0;
  cv::minMaxLoc(labels, nullptr, &largest);
  return static_cast<int>(largest) + 1;
}

double AchievableAccuracy(const cv::Mat& labels, const cv::Mat& object, int regionCount) {
  std::vector<int> inside(regionCount, 0), total(regionCount, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    const uchar* mask = object.ptr<uchar>(y);
    for (int x = 0; x < labels.cols; ++x) {
      ++total[label[x]];
      if (mask[x]) ++inside[label[x]];
    }
  }
  long right = 0;
  for (int r = 0; r < regionCount; ++r) right += std::max(inside[r], total[r] - inside[r]);
  return static_cast<double>(right) / static_cast<double>(labels.total());
}

}  // namespace vistrel
