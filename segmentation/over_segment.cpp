// Initial over-segmentation: a watershed of the colour gradient, flooded from markers.
//
// Colour gradient. The image arrives in OpenCV's 8-bit L*a*b* encoding; L is rescaled by
// 100 / 255 so that one unit on every channel is one unit of colour difference (Delta E, CIE 1976).
// The 3 x 3 Sobel derivatives Sx, Sy of each channel give
//     g = sqrt(sum over L, a, b of (Sx^2 + Sy^2)) / 4,
// which is |c1 - c2| on both pixels beside a step from colour c1 to c2. The smoothing across the
// derivative keeps a single noisy pixel from raising a ridge.
//
// Markers. A pixel seeds a region when its gradient is the smallest in the markerWindow x
// markerWindow window centred on it: the bottom of a basin. Each 4-connected component of seed
// pixels is one marker; two seeds that touch hold equal gradients, so a plateau (a flat area of
// exactly equal colour) is one marker however large. Two markers whose gradients differ lie at
// least (markerWindow + 1) / 2 pixels apart in x or y, which bounds the number of regions.
//
// Flooding. The floods rise through the gradient levels together (0.5 Delta E per level, a bucket
// queue with one FIFO per level that every pixel enters once, so the work is linear in the pixel
// count). A pixel enters the
// queue when a labelled 4-neighbour reaches it, in the bucket of its own gradient or of the
// current level if that is higher, and when it leaves the queue it takes the label of the
// labelled 4-neighbour whose colour is nearest to its own. The floods therefore meet on the
// gradient ridges, which lie on the colour edges, and a pixel on the ridge itself (a corner of a
// shape, a step of a diagonal edge) joins the side it resembles rather than the flood that came
// first. Every pixel gets a label (no border pixels) and every region, grown from a 4-connected
// marker through 4-neighbours, stays 4-connected.
//
// The work buffers carry a one-pixel frame that is never flooded, so neighbours need no bounds
// checks.

#include "over_segment.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "union_find.h"

namespace vistrel {

namespace {

constexpr int kLevelsPerDeltaE = 2;
constexpr int kLevelCount = 512;  // gradients above 255.5 Delta E share the top level
constexpr int kUnlabelled = -1;
constexpr int kQueued = -2;
constexpr int kFrame = -3;
constexpr size_t kPrefetchDistance = 16;  // queue entries
// squared colour distances on the 8-bit encoding: L steps are 100 / 255 of an a or b step,
// weighted 4 : 25 (0.16 against 0.154 exactly) to stay in integers
constexpr int kLightnessWeight = 4;
constexpr int kChromaWeight = 25;

// What the flooding reads and writes of one pixel, kept together so that a visit touches one
// cache line.
struct Cell {
  int label = kFrame;  // kFrame on the frame, kUnlabelled until flooded
  uint16_t level = 0;  // gradient level
  uint8_t seed = 0;    // 1 where the pixel seeds a region
};

// The image plus a one-pixel frame, as flat arrays.
struct FramedGrid {
  int cols = 0;  // including the frame
  int rows = 0;
  std::vector<Cell> cell;
  std::vector<uint8_t> colour;  // L*a*b* of each pixel, 3 bytes
};

FramedGrid FrameImage(const cv::Mat& lab, const cv::Mat& gradient, int markerWindow) {
  cv::Mat windowMin;
  cv::erode(gradient, windowMin,
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(markerWindow, markerWindow)));
  FramedGrid grid;
  grid.cols = gradient.cols + 2;
  grid.rows = gradient.rows + 2;
  const size_t framedCount = static_cast<size_t>(grid.cols) * grid.rows;
  grid.cell.assign(framedCount, Cell());
  grid.colour.assign(3 * framedCount, 0);
  for (int y = 0; y < gradient.rows; ++y) {
    std::copy(lab.ptr<uchar>(y), lab.ptr<uchar>(y) + 3 * lab.cols,
              grid.colour.begin() + 3 * (static_cast<size_t>(y + 1) * grid.cols + 1));
    const float* g = gradient.ptr<float>(y);
    const float* m = windowMin.ptr<float>(y);
    const size_t at = static_cast<size_t>(y + 1) * grid.cols + 1;
    for (int x = 0; x < gradient.cols; ++x) {
      grid.cell[at + x].label = kUnlabelled;
      grid.cell[at + x].level = static_cast<uint16_t>(
          std::min(kLevelCount - 1, static_cast<int>(g[x] * kLevelsPerDeltaE)));
      grid.cell[at + x].seed = g[x] <= m[x] ? 1 : 0;
    }
  }
  return grid;
}

// Labels the 4-connected components of seed pixels 0 .. k - 1 in raster order of their first
// pixels; returns k. Two raster passes (provisional labels joined by a union-find, then numbered
// by first appearance) keep the memory access sequential, where a flood fill of a large plateau
// walks down columns of a wide image a page apart.
int LabelMarkers(FramedGrid& grid) {
  const int cols = grid.cols;
  const int end = static_cast<int>(grid.cell.size()) - cols;
  std::vector<int> parent;
  // non-seed pixels hold kUnlabelled and the frame kFrame, so a label >= 0 marks a seed
  for (int p = cols; p < end; ++p) {
    Cell& cell = grid.cell[p];
    if (!cell.seed) continue;
    const int left = grid.cell[p - 1].label;
    const int up = grid.cell[p - cols].label;
    if (left < 0 && up < 0) {
      cell.label = static_cast<int>(parent.size());
      parent.push_back(cell.label);
    } else if (left < 0 || up < 0) {
      cell.label = std::max(left, up);
    } else {
      const int a = FindRoot(parent, left);
      const int b = FindRoot(parent, up);
      parent[std::max(a, b)] = std::min(a, b);
      cell.label = left;
    }
  }
  std::vector<int> numbered(parent.size(), -1);
  int count = 0;
  for (int p = cols; p < end; ++p) {
    Cell& cell = grid.cell[p];
    if (!cell.seed) continue;
    int& label = numbered[FindRoot(parent, cell.label)];
    if (label < 0) label = count++;
    cell.label = label;
  }
  return count;
}

// The label of p's labelled 4-neighbours when they agree; otherwise that of the one whose colour
// is nearest to p's.
int ChooseLabel(const FramedGrid& grid, int p, const int offsets[4]) {
  // smallest and largest label among the labelled neighbours, without branches
  int lowest = std::numeric_limits<int>::max();
  int highest = -1;
  for (int k = 0; k < 4; ++k) {
    const int l = grid.cell[p + offsets[k]].label;
    lowest = std::min(lowest, l < 0 ? std::numeric_limits<int>::max() : l);
    highest = std::max(highest, l);
  }
  if (lowest == highest) return lowest;
  const uint8_t* own = &grid.colour[3 * static_cast<size_t>(p)];
  int best = -1;
  int bestDistance = 0;
  for (int k = 0; k < 4; ++k) {
    const int q = p + offsets[k];
    if (grid.cell[q].label < 0) continue;
    const uint8_t* other = &grid.colour[3 * static_cast<size_t>(q)];
    const int dl = own[0] - other[0], da = own[1] - other[1], db = own[2] - other[2];
    const int distance = kLightnessWeight * dl * dl + kChromaWeight * (da * da + db * db);
    if (best < 0 || distance < bestDistance) {
      best = q;
      bestDistance = distance;
    }
  }
  return grid.cell[best].label;
}

void FloodFromMarkers(FramedGrid& grid) {
  const int offsets[4] = {-1, 1, -grid.cols, grid.cols};
  // one FIFO per gradient level; a pixel enters one of them once
  std::vector<std::vector<int>> buckets(kLevelCount);
  // a seed pixel without an unlabelled neighbour would leave the queue without effect
  for (int p = 0; p < static_cast<int>(grid.cell.size()); ++p) {
    if (grid.cell[p].label < 0) continue;
    bool open = false;
    for (int offset : offsets) open |= grid.cell[p + offset].label == kUnlabelled;
    if (open) buckets[grid.cell[p].level].push_back(p);
  }
  for (int level = 0; level < kLevelCount; ++level) {
    std::vector<int>& bucket = buckets[level];
    for (size_t i = 0; i < bucket.size(); ++i) {
      // the queue says which pixels come next; on images larger than the cache, fetching their
      // rows early hides most of the memory latency of visiting pixels in flood order
      if (i + kPrefetchDistance < bucket.size()) {
        const int ahead = bucket[i + kPrefetchDistance];
        __builtin_prefetch(&grid.cell[ahead - grid.cols]);
        __builtin_prefetch(&grid.cell[ahead]);
        __builtin_prefetch(&grid.cell[ahead + grid.cols]);
        __builtin_prefetch(&grid.colour[3 * static_cast<size_t>(ahead)]);
      }
      const int p = bucket[i];
      if (grid.cell[p].label == kQueued) grid.cell[p].label = ChooseLabel(grid, p, offsets);
      for (int offset : offsets) {
        const int q = p + offset;
        if (grid.cell[q].label == kUnlabelled) {
          grid.cell[q].label = kQueued;
          buckets[std::max<int>(level, grid.cell[q].level)].push_back(q);
        }
      }
    }
    std::vector<int>().swap(bucket);
  }
}

void CopyInterior(const FramedGrid& grid, cv::Mat& labels) {
  for (int y = 0; y < labels.rows; ++y) {
    const Cell* from = grid.cell.data() + static_cast<size_t>(y + 1) * grid.cols + 1;
    int* to = labels.ptr<int>(y);
    for (int x = 0; x < labels.cols; ++x) to[x] = from[x].label;
  }
}

}  // namespace

cv::Mat ColourGradient(const cv::Mat& lab) {
  CV_Assert(lab.type() == CV_8UC3 && !lab.empty());
  const int rows = lab.rows;
  const int cols = lab.cols;
  const float lightnessWeight = (100.0f / 255.0f) * (100.0f / 255.0f);
  // a replicated one-pixel border lets every pixel use the same 3 x 3 formula
  cv::Mat padded;
  cv::copyMakeBorder(lab, padded, 1, 1, 1, 1, cv::BORDER_REPLICATE);
  cv::Mat gradient(rows, cols, CV_32FC1);
  // Sobel separated: Sx is the difference two pixels apart of the column sums
  // above + 2 here + below, Sy the 1 2 1 sum of the columns' below - above (integers, exact)
  const size_t paddedWidth = 3 * static_cast<size_t>(cols + 2);
  std::vector<int> columnSum(paddedWidth), columnDifference(paddedWidth);
  std::vector<int> squares(3 * static_cast<size_t>(cols));
  for (int y = 0; y < rows; ++y) {
    const uchar* above = padded.ptr<uchar>(y);
    const uchar* here = padded.ptr<uchar>(y + 1);
    const uchar* below = padded.ptr<uchar>(y + 2);
    for (size_t i = 0; i < paddedWidth; ++i) {
      columnSum[i] = above[i] + 2 * here[i] + below[i];
      columnDifference[i] = below[i] - above[i];
    }
    const int* sum = columnSum.data() + 3;
    const int* difference = columnDifference.data() + 3;
    for (int i = 0; i < 3 * cols; ++i) {
      const int sx = sum[i + 3] - sum[i - 3];
      const int sy = difference[i - 3] + 2 * difference[i] + difference[i + 3];
      squares[i] = sx * sx + sy * sy;
    }
    float* out = gradient.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      const float sum = lightnessWeight * static_cast<float>(squares[3 * x]) +
                        static_cast<float>(squares[3 * x + 1] + squares[3 * x + 2]);
      out[x] = std::sqrt(sum) / 4.0f;
    }
  }
  return gradient;
}

int OverSegment(const cv::Mat& lab, const cv::Mat& gradient, int markerWindow, cv::Mat& labels) {
  CV_Assert(lab.type() == CV_8UC3 && !lab.empty());
  CV_Assert(gradient.type() == CV_32FC1 && gradient.size() == lab.size());
  CV_Assert(markerWindow >= 3 && markerWindow % 2 == 1);
  if (!labels.isContinuous()) labels.release();
  labels.create(lab.size(), CV_32SC1);

  FramedGrid grid = FrameImage(lab, gradient, markerWindow);
  const int regionCount = LabelMarkers(grid);
  FloodFromMarkers(grid);
  CopyInterior(grid, labels);
  return regionCount;
}

}  // namespace vistrel
