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
// queue with one FIFO per level, so the work is linear in the pixel count). A pixel enters the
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
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kLevelsPerDeltaE = 2;
constexpr int kLevelCount = 512;  // gradients above 255.5 Delta E share the top level
constexpr int kUnlabelled = -1;
constexpr int kQueued = -2;
constexpr int kFrame = -3;
// squared colour distances on the 8-bit encoding: L steps are 100 / 255 of an a or b step,
// weighted 4 : 25 (0.16 against 0.154 exactly) to stay in integers
constexpr int kLightnessWeight = 4;
constexpr int kChromaWeight = 25;

// The image plus a one-pixel frame, as flat arrays.
struct FramedGrid {
  int cols = 0;  // including the frame
  int rows = 0;
  std::vector<int> label;       // kFrame on the frame, kUnlabelled until flooded
  std::vector<uint16_t> level;  // gradient level of each pixel
  std::vector<uint8_t> seed;    // 1 where a pixel seeds a region
  std::vector<uint8_t> colour;  // L*a*b* of each pixel, 3 bytes
};

// One FIFO per gradient level, linked through a per-pixel successor array.
struct BucketQueue {
  std::vector<int> head;
  std::vector<int> tail;
  std::vector<int> next;

  explicit BucketQueue(size_t pixelCount)
      : head(kLevelCount, -1), tail(kLevelCount, -1), next(pixelCount, -1) {}

  void Push(int pixel, int level) {
    next[pixel] = -1;
    if (tail[level] < 0) {
      head[level] = pixel;
    } else {
      next[tail[level]] = pixel;
    }
    tail[level] = pixel;
  }

  int Pop(int level) {
    const int pixel = head[level];
    head[level] = next[pixel];
    if (head[level] < 0) tail[level] = -1;
    return pixel;
  }
};

FramedGrid FrameImage(const cv::Mat& lab, const cv::Mat& gradient, int markerWindow) {
  cv::Mat windowMin;
  cv::erode(gradient, windowMin,
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(markerWindow, markerWindow)));
  FramedGrid grid;
  grid.cols = gradient.cols + 2;
  grid.rows = gradient.rows + 2;
  const size_t framedCount = static_cast<size_t>(grid.cols) * grid.rows;
  grid.label.assign(framedCount, kFrame);
  grid.level.assign(framedCount, 0);
  grid.seed.assign(framedCount, 0);
  grid.colour.assign(3 * framedCount, 0);
  for (int y = 0; y < gradient.rows; ++y) {
    std::copy(lab.ptr<uchar>(y), lab.ptr<uchar>(y) + 3 * lab.cols,
              grid.colour.begin() + 3 * (static_cast<size_t>(y + 1) * grid.cols + 1));
    const float* g = gradient.ptr<float>(y);
    const float* m = windowMin.ptr<float>(y);
    const size_t at = static_cast<size_t>(y + 1) * grid.cols + 1;
    for (int x = 0; x < gradient.cols; ++x) {
      grid.label[at + x] = kUnlabelled;
      grid.level[at + x] = static_cast<uint16_t>(
          std::min(kLevelCount - 1, static_cast<int>(g[x] * kLevelsPerDeltaE)));
      grid.seed[at + x] = g[x] <= m[x] ? 1 : 0;
    }
  }
  return grid;
}

// Labels the 4-connected components of seed pixels 0 .. k - 1; returns k.
int LabelMarkers(FramedGrid& grid) {
  const int offsets[4] = {-1, 1, -grid.cols, grid.cols};
  std::vector<int> stack;
  int count = 0;
  for (int start = 0; start < static_cast<int>(grid.label.size()); ++start) {
    if (!grid.seed[start] || grid.label[start] != kUnlabelled) continue;
    grid.label[start] = count;
    stack.push_back(start);
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      for (int offset : offsets) {
        const int q = p + offset;
        if (grid.seed[q] && grid.label[q] == kUnlabelled) {
          grid.label[q] = count;
          stack.push_back(q);
        }
      }
    }
    ++count;
  }
  return count;
}

// The labelled 4-neighbour of p whose colour is nearest to p's.
int NearestLabelledNeighbour(const FramedGrid& grid, int p, const int offsets[4]) {
  int best = -1;
  int bestDistance = 0;
  for (int k = 0; k < 4; ++k) {
    const int q = p + offsets[k];
    if (grid.label[q] < 0) continue;
    int distance = 0;
    for (int c = 0; c < 3; ++c) {
      const int d =
          grid.colour[3 * static_cast<size_t>(p) + c] - grid.colour[3 * static_cast<size_t>(q) + c];
      distance += (c == 0 ? kLightnessWeight : kChromaWeight) * d * d;
    }
    if (best < 0 || distance < bestDistance) {
      best = q;
      bestDistance = distance;
    }
  }
  return grid.label[best];
}

void FloodFromMarkers(FramedGrid& grid) {
  const int offsets[4] = {-1, 1, -grid.cols, grid.cols};
  BucketQueue queue(grid.label.size());
  for (int p = 0; p < static_cast<int>(grid.label.size()); ++p) {
    if (grid.label[p] >= 0) queue.Push(p, grid.level[p]);
  }
  for (int level = 0; level < kLevelCount; ++level) {
    while (queue.head[level] >= 0) {
      const int p = queue.Pop(level);
      if (grid.label[p] == kQueued) grid.label[p] = NearestLabelledNeighbour(grid, p, offsets);
      for (int offset : offsets) {
        const int q = p + offset;
        if (grid.label[q] == kUnlabelled) {
          grid.label[q] = kQueued;
          queue.Push(q, std::max<int>(level, grid.level[q]));
        }
      }
    }
  }
}

void CopyInterior(const FramedGrid& grid, cv::Mat& labels) {
  for (int y = 0; y < labels.rows; ++y) {
    const int* from = grid.label.data() + static_cast<size_t>(y + 1) * grid.cols + 1;
    std::copy(from, from + labels.cols, labels.ptr<int>(y));
  }
}

}  // namespace

cv::Mat ColourGradient(const cv::Mat& lab) {
  CV_Assert(lab.type() == CV_8UC3 && !lab.empty());
  const int rows = lab.rows;
  const int cols = lab.cols;
  const float lightnessWeight = (100.0f / 255.0f) * (100.0f / 255.0f);
  cv::Mat gradient(rows, cols, CV_32FC1);
  for (int y = 0; y < rows; ++y) {
    const uchar* above = lab.ptr<uchar>(std::max(y - 1, 0));
    const uchar* here = lab.ptr<uchar>(y);
    const uchar* below = lab.ptr<uchar>(std::min(y + 1, rows - 1));
    float* out = gradient.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      const int l = 3 * std::max(x - 1, 0);
      const int c = 3 * x;
      const int r = 3 * std::min(x + 1, cols - 1);
      int squares[3];
      for (int k = 0; k < 3; ++k) {
        const int sx = (above[r + k] - above[l + k]) + 2 * (here[r + k] - here[l + k]) +
                       (below[r + k] - below[l + k]);
        const int sy = (below[l + k] - above[l + k]) + 2 * (below[c + k] - above[c + k]) +
                       (below[r + k] - above[r + k]);
        squares[k] = sx * sx + sy * sy;
      }
      const float sum = lightnessWeight * static_cast<float>(squares[0]) +
                        static_cast<float>(squares[1] + squares[2]);
      out[x] = std::sqrt(sum) / 4.0f;
    }
  }
  return gradient;
}

int OverSegment(const cv::Mat& lab, int markerWindow, cv::Mat& labels) {
  CV_Assert(lab.type() == CV_8UC3 && !lab.empty());
  CV_Assert(markerWindow >= 3 && markerWindow % 2 == 1);
  if (!labels.isContinuous()) labels.release();
  labels.create(lab.size(), CV_32SC1);

  FramedGrid grid = FrameImage(lab, ColourGradient(lab), markerWindow);
  const int regionCount = LabelMarkers(grid);
  FloodFromMarkers(grid);
  CopyInterior(grid, labels);
  return regionCount;
}
