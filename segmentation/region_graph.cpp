// The region graph: one scan of the label map gives every region's pixel count, colour sums,
// bounding box and borders (adjacent label, number of pixel pairs across, sum of the colour
// gradient along them); after that the merges touch only the graph. A union-find over the labels
// (union by size) says which current region a label belongs to. Joining two regions appends one
// border list to the other without looking at it; a list is tidied (labels pointed at their
// current regions, entries of one region added up) when a merge rule reads it, or when it has
// grown to twice its length at the last tidying, so its length stays within a constant factor of
// the region's true number of neighbours.

#include "region_graph.h"

#include <algorithm>

#include "union_find.h"

namespace vistrel {

namespace {

constexpr size_t kFirstBorderCapacity = 16;

// Sizes, colour sums and boxes, one update per run of equal labels in a row.
void SummariseRegions(const cv::Mat& labels, const cv::Mat& lab,
                      std::vector<RegionSummary>& regions) {
  for (RegionSummary& region : regions) {
    region.x0 = labels.cols;
    region.y0 = labels.rows;
  }
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    const uchar* colour = lab.ptr<uchar>(y);
    for (int start = 0; start < labels.cols;) {
      int end = start + 1;
      while (end < labels.cols && row[end] == row[start]) ++end;
      RegionSummary& region = regions[row[start]];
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

void AddNeighbourPair(std::vector<RegionSummary>& regions, int a, int b, float gradient) {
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
                      std::vector<RegionSummary>& regions) {
  const bool hasGradient = !gradient.empty();
  // a list starting empty would be reallocated at 1, 2, 4, 8 and 16 entries while the scan
  // fills it; most lists of the finest regions (runs of one neighbour before combining) fit in 16
  for (RegionSummary& region : regions) region.neighbours.reserve(kFirstBorderCapacity);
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
  for (RegionSummary& region : regions) {
    CombineBorders(region.neighbours);
    region.tidyLength = region.neighbours.size();
  }
}

}  // namespace

RegionGraph BuildRegionGraph(const cv::Mat& labels, const cv::Mat& lab, const cv::Mat& gradient) {
  CV_Assert(labels.type() == CV_32SC1 && labels.isContinuous() && !labels.empty());
  CV_Assert(lab.type() == CV_8UC3 && lab.size() == labels.size());
  CV_Assert(gradient.empty() || (gradient.type() == CV_32FC1 && gradient.size() == labels.size()));
  double smallest = 0.0, largest = 0.0;
  cv::minMaxLoc(labels, &smallest, &largest);
  CV_Assert(smallest >= 0.0);
  const int regionCount = static_cast<int>(largest) + 1;

  RegionGraph graph;
  graph.labels = labels;
  graph.regions.resize(regionCount);
  SummariseRegions(labels, lab, graph.regions);
  RecordNeighbours(labels, gradient, graph.regions);
  graph.parent.resize(regionCount);
  for (int r = 0; r < regionCount; ++r) {
    graph.parent[r] = r;
    if (graph.regions[r].size > 0) {
      // every region holds a 1 x 1 square
      graph.regions[r].side = 1;
      graph.regions[r].sideCap = 1;
      ++graph.alive;
    }
  }
  return graph;
}

int JoinRegions(RegionGraph& graph, int a, int b) {
  const RegionSummary& ra = graph.regions[a];
  const RegionSummary& rb = graph.regions[b];
  const bool keepA = ra.size > rb.size || (ra.size == rb.size && a < b);
  const int root = keepA ? a : b;
  const int child = keepA ? b : a;
  RegionSummary& kept = graph.regions[root];
  RegionSummary& gone = graph.regions[child];
  graph.parent[child] = root;
  --graph.alive;
  kept.size += gone.size;
  for (int k = 0; k < 3; ++k) kept.labSum[k] += gone.labSum[k];
  kept.x0 = std::min(kept.x0, gone.x0);
  kept.y0 = std::min(kept.y0, gone.y0);
  kept.x1 = std::max(kept.x1, gone.x1);
  kept.y1 = std::max(kept.y1, gone.y1);
  kept.side = std::max(kept.side, gone.side);
  kept.sideCap = 0;
  kept.neighbours.insert(kept.neighbours.end(), gone.neighbours.begin(), gone.neighbours.end());
  std::vector<Border>().swap(gone.neighbours);
  if (kept.neighbours.size() > 2 * kept.tidyLength + 16) TidyNeighbours(graph, root);
  return root;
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

double ColourDistanceSquared(const RegionSummary& a, const RegionSummary& b) {
  // 8-bit L*a*b*: L is stored as L * 255 / 100, a and b with an offset that cancels out
  const double sizeA = a.size, sizeB = b.size;
  const double dl = (a.labSum[0] / sizeA - b.labSum[0] / sizeB) * (100.0 / 255.0);
  const double da = a.labSum[1] / sizeA - b.labSum[1] / sizeB;
  const double db = a.labSum[2] / sizeA - b.labSum[2] / sizeB;
  return dl * dl + da * da + db * db;
}

int WriteLabels(RegionGraph& graph, cv::Mat& out) {
  if (!out.isContinuous()) out.release();
  out.create(graph.labels.size(), CV_32SC1);
  std::vector<int> dense(graph.parent.size(), -1);
  const std::vector<int> rootOf = RootsOfAll(graph.parent);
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

}  // namespace vistrel
