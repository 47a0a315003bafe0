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
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "union_find.h"

namespace vistrel {

namespace {

constexpr int kLevelsPerDeltaE = 2;
constexpr int kLevelCount = 512;  // gradients above 255.5 Delta E share the top level
// One int per pixel holds all the flood needs: a label >= 0, or one of the states below. An
// unlabelled pixel of level v holds kUnlabelled - v, so that the test for "unlabelled" and the
// level of the bucket it joins come from the same read.
constexpr int kFrame = -1;
constexpr int kQueued = -2;
constexpr int kUnlabelled = -3;
constexpr int kSeed = 0;               // any label: seeds hold labels >= 0 from the start
constexpr int kPrefetchDistance = 16;  // queue entries
// squared colour distances on the 8-bit encoding: L steps are 100 / 255 of an a or b step,
// weighted 4 : 25 (0.16 against 0.154 exactly) to stay in integers
constexpr int kLightnessWeight = 4;
constexpr int kChromaWeight = 25;

int LevelOf(float gradient) {
  return std::min(kLevelCount - 1, static_cast<int>(gradient * kLevelsPerDeltaE));
}

// The image plus a one-pixel frame, as flat arrays.
struct FramedGrid {
  int cols = 0;  // including the frame
  int rows = 0;
  std::vector<int> label;       // a label, kSeed before the markers are numbered, or a state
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
  grid.label.assign(framedCount, kFrame);
  grid.colour.assign(3 * framedCount, 0);
  for (int y = 0; y < gradient.rows; ++y) {
    const size_t at = static_cast<size_t>(y + 1) * grid.cols + 1;
    std::copy(lab.ptr<uchar>(y), lab.ptr<uchar>(y) + 3 * lab.cols, grid.colour.begin() + 3 * at);
    const float* g = gradient.ptr<float>(y);
    const float* m = windowMin.ptr<float>(y);
    int* label = grid.label.data() + at;
    for (int x = 0; x < gradient.cols; ++x)
      label[x] = g[x] <= m[x] ? kSeed : kUnlabelled - LevelOf(g[x]);
  }
  return grid;
}

// The FIFOs of the flood, one per gradient level, as lists of fixed-size chunks taken from one
// pool allocated up front. A chunk goes back to the pool once it has been read, so the chunks in
// use stay few (and in cache) and a push allocates nothing.
constexpr int kChunkShift = 8;
constexpr int kChunkSize = 1 << kChunkShift;
constexpr int kChunkMask = kChunkSize - 1;

struct LevelQueue {
  std::unique_ptr<int[]> entries;  // chunk c holds entries c * kChunkSize ..
  std::unique_ptr<int[]> next;     // the chunk after chunk c in its level's list
  std::unique_ptr<int[]> spare;    // chunks handed back, as a stack
  int spareCount = 0;
  int chunkCount = 0;     // chunks handed out at least once
  int capacity = 0;       // chunks in the pool
  int head[kLevelCount];  // first chunk of the level, -1 while it is empty
  int tail[kLevelCount];  // where the level's next entry goes; -1 while it is empty
  int safeEntry = 0;      // what new chunks are filled with: any pixel may be prefetched
};

LevelQueue MakeLevelQueue(size_t pixelCount, int safeEntry) {
  LevelQueue queue;
  // every pixel waits at most once, and each level's list has at most one chunk that is not full
  queue.capacity = static_cast<int>(pixelCount / kChunkSize) + kLevelCount + 1;
  queue.entries.reset(new int[static_cast<size_t>(queue.capacity) * kChunkSize]);
  queue.next.reset(new int[queue.capacity]);
  queue.spare.reset(new int[queue.capacity]);
  std::fill(std::begin(queue.head), std::end(queue.head), -1);
  std::fill(std::begin(queue.tail), std::end(queue.tail), -1);
  queue.safeEntry = safeEntry;
  return queue;
}

// out of line: rare, and kept out of the flood's registers
[[gnu::noinline]] int TakeChunk(LevelQueue& queue) {
  if (queue.spareCount > 0) return queue.spare[--queue.spareCount];
  CV_DbgAssert(queue.chunkCount < queue.capacity);
  const int chunk = queue.chunkCount++;
  int* const entries = queue.entries.get() + (static_cast<size_t>(chunk) << kChunkShift);
  std::fill(entries, entries + kChunkSize, queue.safeEntry);
  return chunk;
}

void GiveBack(LevelQueue& queue, int chunk) { queue.spare[queue.spareCount++] = chunk; }

inline void Push(LevelQueue& queue, int level, int p) {
  int end = queue.tail[level];
  if (end < 0) {
    queue.head[level] = TakeChunk(queue);
    end = queue.head[level] << kChunkShift;
  }
  queue.entries[end++] = p;
  // a full chunk is followed at once, so that the end of a level always lies inside a chunk
  if ((end & kChunkMask) == 0) {
    const int chunk = TakeChunk(queue);
    queue.next[(end >> kChunkShift) - 1] = chunk;
    end = chunk << kChunkShift;
  }
  queue.tail[level] = end;
}

// Labels the 4-connected components of seed pixels 0 .. k - 1 in raster order of their first
// pixels and queues the seeds that touch an unlabelled pixel (the others would leave the queue
// without effect), in raster order; returns k. Two raster passes (provisional labels joined by a
// union-find, then numbered by first appearance) keep the memory access sequential, where a flood
// fill of a large plateau walks down columns of a wide image a page apart.
int LabelMarkers(FramedGrid& grid, const cv::Mat& gradient, LevelQueue& queue) {
  const int cols = grid.cols;
  std::vector<int> parent;
  // non-seed pixels and the frame hold negative values, so a label >= 0 marks a seed
  for (int y = 1; y + 1 < grid.rows; ++y) {
    int* label = grid.label.data() + static_cast<size_t>(y) * cols;
    for (int x = 1; x + 1 < cols; ++x) {
      if (label[x] < 0) continue;
      const int left = label[x - 1];
      const int up = label[x - cols];
      if (left < 0 && up < 0) {
        label[x] = static_cast<int>(parent.size());
        parent.push_back(label[x]);
      } else if (left < 0 || up < 0) {
        label[x] = std::max(left, up);
      } else {
        const int a = FindRoot(parent, left);
        const int b = FindRoot(parent, up);
        parent[std::max(a, b)] = std::min(a, b);
        label[x] = left;
      }
    }
  }
  std::vector<int> numbered(parent.size(), -1);
  int count = 0;
  for (int y = 1; y + 1 < grid.rows; ++y) {
    const int at = y * cols;
    int* label = grid.label.data() + at;
    const float* g = gradient.ptr<float>(y - 1) - 1;
    for (int x = 1; x + 1 < cols; ++x) {
      if (label[x] < 0) continue;
      int& marker = numbered[FindRoot(parent, label[x])];
      if (marker < 0) marker = count++;
      label[x] = marker;
      const bool open = label[x - 1] <= kUnlabelled || label[x + 1] <= kUnlabelled ||
                        label[x - cols] <= kUnlabelled || label[x + cols] <= kUnlabelled;
      if (open) Push(queue, LevelOf(g[x]), at + x);
    }
  }
  return count;
}

// The label of the labelled neighbour (of left, right, up, down: the neighbours' values) whose
// colour is nearest to p's, the first in that order among equals.
[[gnu::noinline]] int NearestColourLabel(const uint8_t* colour, int p, int cols,
                                         const int neighbour[4]) {
  const int offsets[4] = {-1, 1, -cols, cols};
  const uint8_t* own = colour + 3 * static_cast<size_t>(p);
  // distance * 4 + neighbour index: one minimum finds the nearest, and the first of equals
  int best = std::numeric_limits<int>::max();
  for (int k = 0; k < 4; ++k) {
    const uint8_t* other = colour + 3 * static_cast<size_t>(p + offsets[k]);
    const int dl = own[0] - other[0], da = own[1] - other[1], db = own[2] - other[2];
    const int distance = kLightnessWeight * dl * dl + kChromaWeight * (da * da + db * db);
    best = std::min(best, neighbour[k] >= 0 ? 4 * distance + k : std::numeric_limits<int>::max());
  }
  return neighbour[best & 3];
}

// The label of p's labelled 4-neighbours when they agree; otherwise that of the one whose colour
// is nearest to p's.
inline int ChooseLabel(const uint8_t* colour, int p, int cols, int left, int right, int up,
                       int down) {
  // unsigned, the states (all negative) lose every minimum; signed, every maximum
  const unsigned lowest =
      std::min(std::min(static_cast<unsigned>(left), static_cast<unsigned>(right)),
               std::min(static_cast<unsigned>(up), static_cast<unsigned>(down)));
  const int highest = std::max(std::max(left, right), std::max(up, down));
  if (static_cast<int>(lowest) == highest) return highest;
  const int neighbour[4] = {left, right, up, down};
  return NearestColourLabel(colour, p, cols, neighbour);
}

// Queues the neighbour q of a pixel leaving the queue if q (holding state) is unlabelled, in the
// bucket of its own level or of the current one if that is higher.
inline void Reach(int* label, LevelQueue& queue, int level, int q, int state) {
  if (state <= kUnlabelled) {
    label[q] = kQueued;
    Push(queue, std::max(level, kUnlabelled - state), q);
  }
}

[[gnu::noinline]] void FloodFromMarkers(FramedGrid& grid, LevelQueue& queue) {
  const int cols = grid.cols;
  int* const label = grid.label.data();
  const uint8_t* const colour = grid.colour.data();
  const int* const entries = queue.entries.get();
  for (int level = 0; level < kLevelCount; ++level) {
    if (queue.head[level] < 0) continue;
    int at = queue.head[level] << kChunkShift;
    while (at != queue.tail[level]) {
      // the queue says which pixels come next; on images larger than the cache, fetching their
      // rows early hides most of the memory latency of visiting pixels in flood order
      if ((at & kChunkMask) + kPrefetchDistance < kChunkSize) {
        const int ahead = entries[at + kPrefetchDistance];
        __builtin_prefetch(label + ahead - cols);
        __builtin_prefetch(label + ahead);
        __builtin_prefetch(label + ahead + cols);
        __builtin_prefetch(colour + 3 * static_cast<size_t>(ahead));
      }
      const int p = entries[at++];
      const int* const here = label + p;
      const int left = here[-1], right = here[1], up = here[-cols], down = here[cols];
      if (label[p] == kQueued) label[p] = ChooseLabel(colour, p, cols, left, right, up, down);
      Reach(label, queue, level, p - 1, left);
      Reach(label, queue, level, p + 1, right);
      Reach(label, queue, level, p - cols, up);
      Reach(label, queue, level, p + cols, down);
      if ((at & kChunkMask) == 0) {
        const int done = (at >> kChunkShift) - 1;
        at = queue.next[done] << kChunkShift;
        GiveBack(queue, done);
      }
    }
    GiveBack(queue, at >> kChunkShift);
    queue.head[level] = -1;
    queue.tail[level] = -1;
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
  LevelQueue queue = MakeLevelQueue(grid.label.size(), grid.cols + 1);
  const int regionCount = LabelMarkers(grid, gradient, queue);
  FloodFromMarkers(grid, queue);
  CopyInterior(grid, labels);
  return regionCount;
}

}  // namespace vistrel
