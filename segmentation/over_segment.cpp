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
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <type_traits>
#include <vector>

#include "union_find.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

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
constexpr int kPrefetchDistance = 16;  // queue entries
// squared colour distances on the 8-bit encoding: L steps are 100 / 255 of an a or b step,
// weighted 4 : 25 (0.16 against 0.154 exactly) to stay in integers, the squares of these scales
constexpr float kLightnessScale = 2.0f;
constexpr float kChromaScale = 5.0f;

int LevelOf(float gradient) {
  return std::min(kLevelCount - 1, static_cast<int>(gradient * kLevelsPerDeltaE));
}

// Storage for the flood's arrays, uninitialised. The flood visits them in an order that jumps
// about the image; on large images 2 MB pages, where the system offers them, spare most of the
// address-translation misses that would follow.
struct FreeStorage {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeStorage>;

constexpr size_t kHugePage = size_t{2} << 20;

// Offers the whole 2 MB pages within bytes from data the system's 2 MB pages: a hint, whose
// failure is harmless.
void OfferHugePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t from = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (from + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (from + bytes) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

template <typename T>
Buffer<T> AllocateBuffer(size_t count) {
  static_assert(std::is_trivial<T>::value, "plain values only");
  const size_t bytes = std::max<size_t>(count * sizeof(T), 1);
  void* storage = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugePage) {
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    storage = std::aligned_alloc(kHugePage, rounded);
    if (storage) OfferHugePages(storage, rounded);
  }
#endif
  if (!storage) storage = std::malloc(bytes);
  if (!storage) throw std::bad_alloc();
  return Buffer<T>(static_cast<T*>(storage));
}

// A continuous 1 x count CV_32SC1 Mat, uninitialised; on large images its 2 MB-aligned part is
// offered 2 MB pages, as AllocateBuffer does.
cv::Mat AllocateLargeMat(size_t count) {
  CV_Assert(count <= static_cast<size_t>(std::numeric_limits<int>::max()));
  cv::Mat store(1, static_cast<int>(count), CV_32SC1);
  OfferHugePages(store.data, count * sizeof(int));
  return store;
}

// The image plus a one-pixel frame, as flat arrays, and where its seeds lie.
struct FramedGrid {
  int cols = 0;  // including the frame
  int rows = 0;
  size_t count = 0;  // cols * rows
  // a label, a seed's level before the markers are numbered, or a state; the storage is a Mat so
  // that the label map can be handed out in it when the flood is done
  cv::Mat labelStore;
  int* label = nullptr;
  Buffer<uint8_t> order;  // the pixel's neighbours by nearness of colour (NeighbourOrders)
  Buffer<int> seed;       // the seed pixels in raster order,
  int seedCount = 0;      // and how many there are
  // the seeds' provisional labels (which a seed's grid value becomes), joined where they touch:
  // each is its component's only one or points at a smaller one of the same component
  std::vector<int> provisional;
  Buffer<uint16_t> seedLevel;  // each seed's level, taken before its provisional label replaces it
};

// Row loops that the compiler runs on vectors, built twice (for processors with AVX2, twice the
// lanes, and for any other) and picked when the program loads. Their arithmetic is exactly
// rounded either way (no contraction), so both give the same values.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VISTREL_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VISTREL_ROW_KERNEL
#endif

// out[x] = min(a[x], b[x]) for x < n (out apart from a and b).
VISTREL_ROW_KERNEL void MinOfRows(const float* __restrict a, const float* __restrict b,
                                  float* __restrict out, int n) {
  for (int x = 0; x < n; ++x) out[x] = std::min(a[x], b[x]);
}

// into[x] = min(into[x], b[x]) for x < n.
VISTREL_ROW_KERNEL void MinIntoRow(float* __restrict into, const float* __restrict b, int n) {
  for (int x = 0; x < n; ++x) into[x] = std::min(into[x], b[x]);
}

// The weighted squared colour distances of n pixels of two spread rows (three planes each,
// planeStride apart; integers below 2^22, so the float sums are exact).
VISTREL_ROW_KERNEL void ColourDistances(const float* first, const float* second, int planeStride,
                                        int n, float* __restrict out) {
  for (int x = 0; x < n; ++x) {
    const float dl = first[x] - second[x];
    const float da = first[planeStride + x] - second[planeStride + x];
    const float db = first[2 * planeStride + x] - second[2 * planeStride + x];
    out[x] = dl * dl + da * da + db * db;
  }
}

// The orders (NeighbourOrders) of n pixels from their distances to the left (across[x]), right
// (across[x + 1]), upper (above[x]) and lower (down[x]) neighbours.
VISTREL_ROW_KERNEL void OrderRow(const float* __restrict across, const float* __restrict above,
                                 const float* __restrict down, int n, uint8_t* __restrict order) {
  for (int x = 0; x < n; ++x) {
    // distance * 4 + neighbour index, so that the first of equals comes first; exact in floats
    const float left = 4.0f * across[x], right = 4.0f * across[x + 1] + 1.0f;
    const float up = 4.0f * above[x] + 2.0f, low = 4.0f * down[x] + 3.0f;
    order[x] = static_cast<uint8_t>((right < left) | (up < left) << 1 | (low < left) << 2 |
                                    (up < right) << 3 | (low < right) << 4 | (low < up) << 5);
  }
}

// Which labelled neighbour a pixel joins depends only on colours once it is known which
// neighbours are labelled: the nearest in colour, the first of left, right, up, down among
// equals. So the order of the four by nearness is found beforehand, in passes over rows that run
// on vectors, and kept in one byte: which of each pair of neighbours comes first (kPairs). The
// flood then reads one byte instead of five colours. Neighbours outside the image get some place
// in the order: they are never labelled.
constexpr int kPairs[6][2] = {{1, 0}, {2, 0}, {3, 0}, {2, 1}, {3, 1}, {3, 2}};  // bit: j before i

class NeighbourOrders {
 public:
  explicit NeighbourOrders(const cv::Mat& lab) : lab_(lab), width_(lab.cols), height_(lab.rows) {
    for (Buffer<float>& plane : planes_) plane = AllocateBuffer<float>(3 * width_);
    across_ = AllocateBuffer<float>(width_ + 1);
    for (Buffer<float>& down : down_) down = AllocateBuffer<float>(width_);
    Spread(0, planes_[0].get());
  }

  // The orders of row y's pixels into order[0 .. cols - 1]; rows in turn from 0.
  void Row(int y, uint8_t* order) {
    const int w = width_;
    const float* const here = planes_[y & 1].get();
    float* const below = planes_[(y + 1) & 1].get();
    // the distances below row y - 1 are those above row y
    const float* __restrict above = down_[(y + 1) & 1].get();
    float* __restrict down = down_[y & 1].get();
    if (y == 0) std::fill(down_[1].get(), down_[1].get() + w, 0.0f);
    if (y + 1 < height_) {
      Spread(y + 1, below);
      ColourDistances(here, below, w, w, down);
    } else {
      std::fill(down, down + w, 0.0f);
    }
    float* __restrict across = across_.get();  // across[x + 1]: x to x + 1
    across[0] = 0.0f;
    across[w] = 0.0f;
    ColourDistances(here, here + 1, w, w - 1, across + 1);
    OrderRow(across, above, down, w, order);
  }

 private:
  // Row y's channels as three planes of floats, scaled so that a squared difference is the
  // weighted one; sixteen pixels at a time parted on vectors.
  void Spread(int y, float* planes) const {
    const uchar* const colour = lab_.ptr<uchar>(y);
    float* const l = planes;
    float* const a = planes + width_;
    float* const b = planes + 2 * width_;
    int x = 0;
#if CV_SIMD128
    const cv::v_float32x4 lightness = cv::v_setall_f32(kLightnessScale);
    const cv::v_float32x4 chroma = cv::v_setall_f32(kChromaScale);
    const auto store = [](float* to, const cv::v_uint8x16& bytes, const cv::v_float32x4& scale) {
      cv::v_uint16x8 low, high;
      cv::v_expand(bytes, low, high);
      cv::v_uint32x4 quarter[4];
      cv::v_expand(low, quarter[0], quarter[1]);
      cv::v_expand(high, quarter[2], quarter[3]);
      for (int q = 0; q < 4; ++q)
        cv::v_store(to + 4 * q, scale * cv::v_cvt_f32(cv::v_reinterpret_as_s32(quarter[q])));
    };
    for (; x + 16 <= width_; x += 16) {
      cv::v_uint8x16 cl, ca, cb;
      cv::v_load_deinterleave(colour + 3 * x, cl, ca, cb);
      store(l + x, cl, lightness);
      store(a + x, ca, chroma);
      store(b + x, cb, chroma);
    }
#endif
    for (; x < width_; ++x) {
      l[x] = kLightnessScale * colour[3 * x];
      a[x] = kChromaScale * colour[3 * x + 1];
      b[x] = kChromaScale * colour[3 * x + 2];
    }
  }

  const cv::Mat& lab_;
  int width_, height_;
  Buffer<float> planes_[2];  // spread rows y and y + 1, by parity
  Buffer<float> across_;
  Buffer<float> down_[2];  // distances from row y to y + 1, by parity of y
};

// For each neighbour order (as NeighbourOrders codes it) and each set of unlabelled neighbours
// (bit k for neighbour k), the labelled neighbour nearest in colour. Ints, not bytes: the compiler
// then keeps the pick in a register.
struct NearestLabelledTable {
  int pick[64][16];
};

constexpr NearestLabelledTable MakeNearestLabelledTable() {
  NearestLabelledTable table{};
  for (int order = 0; order < 64; ++order) {
    for (int unlabelled = 0; unlabelled < 16; ++unlabelled) {
      const int labelled = ~unlabelled & 15;
      // the labelled neighbour that no other labelled neighbour comes before
      for (int k = 3; k >= 0; --k) {
        bool first = (labelled >> k & 1) != 0;
        for (int pair = 0; pair < 6; ++pair) {
          const int j = kPairs[pair][0], i = kPairs[pair][1];
          const bool jFirst = (order >> pair & 1) != 0;
          if (i == k && (labelled >> j & 1) && jFirst) first = false;
          if (j == k && (labelled >> i & 1) && !jFirst) first = false;
        }
        if (first) table.pick[order][unlabelled] = k;
      }
    }
  }
  return table;
}

constexpr NearestLabelledTable kNearestLabelled = MakeNearestLabelledTable();

// Calls use(y, minimum) for each row y of values (CV_32FC1) in order, minimum holding the smallest
// value of each pixel's window x window window (the parts inside the image), as cv::erode with a
// rectangle gives it. Along a row, minima of 2, 4, 8 ... neighbours, two overlapping ones cover
// the window; down the columns, runs of window rows, in each a running minimum from its top and
// one from its bottom, two of which cover any window (van Herk, Gil and Werman). A few operations
// per pixel whatever the window, on a few rows that stay in cache, instead of a whole image.
template <typename RowUse>
void ForEachWindowMinimumRow(const cv::Mat& values, int window, RowUse&& use) {
  const int width = values.cols, height = values.rows;
  // a window reaching the far side of the image from every pixel covers it all whatever its size:
  // clamped there, so that an outsize window costs no more rows of work and memory
  const int reach = std::min(window / 2, std::max(width, height) - 1);
  window = 2 * reach + 1;
  const int paddedWidth = width + 2 * reach, paddedHeight = height + 2 * reach;
  const float outside = std::numeric_limits<float>::infinity();
  int span = 1;  // the largest power of two up to window
  while (2 * span <= window) span *= 2;
  Buffer<float> along[2] = {AllocateBuffer<float>(paddedWidth), AllocateBuffer<float>(paddedWidth)};
  // the rows of two runs: the run being read, and the one before, by then minima from the bottom
  Buffer<float> runs = AllocateBuffer<float>(2 * static_cast<size_t>(window) * width);
  Buffer<float> fromTop = AllocateBuffer<float>(width);
  Buffer<float> minimum = AllocateBuffer<float>(width);
  const auto rowOfRun = [&](int run, int k) {
    return runs.get() + ((run & 1) * static_cast<size_t>(window) + k) * width;
  };
  for (int i = 0; i < paddedHeight; ++i) {
    const int run = i / window, k = i - run * window;
    float* const row = rowOfRun(run, k);
    if (i >= reach && i < reach + height) {
      float* a = along[0].get();
      float* b = along[1].get();
      std::fill(a, a + reach, outside);
      std::copy(values.ptr<float>(i - reach), values.ptr<float>(i - reach) + width, a + reach);
      std::fill(a + reach + width, a + paddedWidth, outside);
      int length = paddedWidth;
      for (int step = 1; step < span; step *= 2) {
        length -= step;
        MinOfRows(a, a + step, b, length);
        std::swap(a, b);
      }
      MinOfRows(a, a + window - span, row, width);
    } else {
      std::fill(row, row + width, outside);
    }
    float* const top = fromTop.get();
    if (k == 0) {
      std::copy(row, row + width, top);
    } else {
      MinIntoRow(top, row, width);
    }
    const int y = i - window + 1;  // the row whose window ends here
    if (y >= 0) {
      if (k == window - 1) {
        use(y, static_cast<const float*>(top));  // its window is this run
      } else {
        MinOfRows(rowOfRun(run - 1, k + 1), top, minimum.get(), width);
        use(y, static_cast<const float*>(minimum.get()));
      }
    }
    if (k == window - 1) {
      for (int j = window - 2; j >= 0; --j)
        MinIntoRow(rowOfRun(run, j), rowOfRun(run, j + 1), width);
    }
  }
}

// Row values of the grid from a row of gradients g and their window minima m: each pixel's
// level as its state, or for a seed its level itself (>= 0); the seeds' places go on the list.
// Returns the new seed count.
// (Everything in arguments and locals, which the stores cannot alias, so the first loop runs on
// vectors.)
VISTREL_ROW_KERNEL int FrameRow(const float* g, const float* m, int width, int at, int* label,
                                int* seed, int seedCount) {
  for (int x = 0; x < width; ++x) {
    // picked by a mask, without a branch
    const int seedMask = -static_cast<int>(g[x] <= m[x]);
    const int level = LevelOf(g[x]);
    label[x] = (level & seedMask) | ((kUnlabelled - level) & ~seedMask);
  }
  // every pixel of a group of eight that holds a seed is written at the end of the list, and only
  // a seed stays there; most groups hold none (seeds are few) and are passed over
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    int seeds = 0;
    for (int j = 0; j < 8; ++j) seeds |= label[x + j] >= 0;
    if (seeds == 0) continue;
    for (int j = 0; j < 8; ++j) {
      seed[seedCount] = at + x + j;
      seedCount += label[x + j] >= 0;
    }
  }
  for (; x < width; ++x) {
    seed[seedCount] = at + x;
    seedCount += label[x] >= 0;
  }
  label[width] = kFrame;  // right frame pixel of this row, left one of the next
  label[width + 1] = kFrame;
  return seedCount;
}

// Gives the seeds first .. last - 1 of the list provisional labels, joined where seeds touch
// (left and up: earlier seeds). Row by row as the rows are framed, while they are in cache.
void LabelSeedsProvisionally(FramedGrid& grid, int first, int last) {
  const int cols = grid.cols;
  int* const label = grid.label;
  const int* const seed = grid.seed.get();
  uint16_t* const seedLevel = grid.seedLevel.get();
  std::vector<int>& parent = grid.provisional;
  // non-seed pixels and the frame hold negative values, so a value >= 0 marks a seed (and left
  // and up are seeds already labelled)
  for (int s = first; s < last; ++s) {
    const int p = seed[s];
    seedLevel[s] = static_cast<uint16_t>(label[p]);
    const int left = label[p - 1];
    const int up = label[p - cols];
    if (left < 0 && up < 0) {
      label[p] = static_cast<int>(parent.size());
      parent.push_back(label[p]);
    } else if (left < 0 || up < 0) {
      label[p] = std::max(left, up);
    } else {
      const int a = FindRoot(parent, left);
      const int b = FindRoot(parent, up);
      parent[std::max(a, b)] = std::min(a, b);
      label[p] = left;
    }
  }
}

FramedGrid FrameImage(const cv::Mat& lab, const cv::Mat& gradient, int markerWindow) {
  FramedGrid grid;
  grid.cols = gradient.cols + 2;
  grid.rows = gradient.rows + 2;
  grid.count = static_cast<size_t>(grid.cols) * grid.rows;
  const size_t interior = static_cast<size_t>(gradient.cols) * gradient.rows;
  // nothing is filled twice: the frame is written here, the interior row by row below
  grid.labelStore = AllocateLargeMat(grid.count);
  grid.label = grid.labelStore.ptr<int>();
  grid.order = AllocateBuffer<uint8_t>(grid.count);
  grid.seed = AllocateBuffer<int>(interior);
  grid.seedLevel = AllocateBuffer<uint16_t>(interior);  // only the seeds' part is ever touched
  const size_t lastRow = grid.count - grid.cols;
  std::fill(grid.label, grid.label + grid.cols + 1, kFrame);
  std::fill(grid.label + lastRow - 1, grid.label + grid.count, kFrame);
  // the frame's orders are never read, but its bytes may share a cache line with the flood's
  std::fill(grid.order.get(), grid.order.get() + grid.cols + 1, 0);
  std::fill(grid.order.get() + lastRow - 1, grid.order.get() + grid.count, 0);
  NeighbourOrders orders(lab);
  int* const seed = grid.seed.get();
  // sizes in locals: the stores below might otherwise alias the Mat's fields for the compiler
  const int width = gradient.cols, framedCols = grid.cols;
  int seedCount = 0;
  ForEachWindowMinimumRow(gradient, markerWindow, [&](int y, const float* m) {
    const int at = (y + 1) * framedCols + 1;
    uint8_t* const order = grid.order.get() + at;
    orders.Row(y, order);
    order[width] = 0;  // right frame pixel of this row, left one of the next
    order[width + 1] = 0;
    const int rowSeeds = seedCount;
    seedCount = FrameRow(gradient.ptr<float>(y), m, width, at, grid.label + at, seed, seedCount);
    LabelSeedsProvisionally(grid, rowSeeds, seedCount);
  });
  grid.seedCount = seedCount;
  return grid;
}

// The FIFOs of the flood, one per gradient level, as lists of fixed-size chunks taken from one
// pool allocated up front. A chunk goes back to the pool once it has been read, so the chunks in
// use stay few (and in cache) and a push allocates nothing.
constexpr int kChunkShift = 8;
constexpr int kChunkSize = 1 << kChunkShift;
constexpr int kChunkMask = kChunkSize - 1;
static_assert(kPrefetchDistance <= kChunkSize, "the flood reads ahead at most into the next chunk");

struct LevelQueue {
  Buffer<int> entries;  // chunk c holds entries c * kChunkSize ..
  Buffer<int> next;     // the chunk after chunk c in its level's list
  Buffer<int> spare;    // chunks handed back, as a stack
  int spareCount = 0;
  int chunkCount = 0;     // chunks handed out at least once
  int capacity = 0;       // chunks in the pool
  int head[kLevelCount];  // first chunk of the level, -1 while it is empty
  int tail[kLevelCount];  // where the level's next entry goes; emptyEnd while it is empty
  // An empty level's end: the last entry of a chunk past the pool that is never handed out, so
  // that the first push to a level writes there and finds its chunk full, the rare case a push
  // tests for anyway, and needs no test of its own.
  int emptyEnd = 0;
  int safeEntry = 0;  // what new chunks are filled with: any pixel may be prefetched
};

LevelQueue MakeLevelQueue(size_t pixelCount, int safeEntry) {
  LevelQueue queue;
  // every pixel waits at most once, and each level's list has at most one chunk that is not full
  queue.capacity = static_cast<int>(pixelCount / kChunkSize) + kLevelCount + 1;
  queue.entries = AllocateBuffer<int>(static_cast<size_t>(queue.capacity + 1) * kChunkSize);
  queue.next = AllocateBuffer<int>(queue.capacity);
  queue.spare = AllocateBuffer<int>(queue.capacity);
  queue.emptyEnd = (queue.capacity << kChunkShift) + kChunkMask;
  std::fill(std::begin(queue.head), std::end(queue.head), -1);
  std::fill(std::begin(queue.tail), std::end(queue.tail), queue.emptyEnd);
  queue.safeEntry = safeEntry;
  return queue;
}

// out of line: rare, and kept out of the flood's registers
[[gnu::noinline]] int TakeChunk(LevelQueue& queue) {
  if (queue.spareCount > 0) return queue.spare[--queue.spareCount];
  CV_DbgAssert(queue.chunkCount < queue.capacity);
  const int chunk = queue.chunkCount++;
  int* const entries = queue.entries.get() + (static_cast<size_t>(chunk) << kChunkShift);
  // and the start of the chunk after it in memory, not yet handed out (or the one past the pool),
  // which the flood reads ahead into from the end of this one
  std::fill(entries, entries + kChunkSize + kPrefetchDistance, queue.safeEntry);
  return chunk;
}

void GiveBack(LevelQueue& queue, int chunk) { queue.spare[queue.spareCount++] = chunk; }

// The end of the level after a push of p has filled the chunk before end: a new chunk follows at
// once, so that the end of a level always lies inside a chunk; or, if the push was the first to an
// empty level (emptyEnd), it begins the level, and p moves there.
[[gnu::noinline]] int FollowFullChunk(LevelQueue& queue, int level, int end, int p) {
  const int chunk = TakeChunk(queue);
  if (end == queue.emptyEnd + 1) {
    queue.head[level] = chunk;
    queue.entries[chunk << kChunkShift] = p;
    return (chunk << kChunkShift) + 1;
  }
  queue.next[(end >> kChunkShift) - 1] = chunk;
  return chunk << kChunkShift;
}

inline void Push(LevelQueue& queue, int level, int p) {
  int end = queue.tail[level];
  queue.entries[end++] = p;
  if ((end & kChunkMask) == 0) end = FollowFullChunk(queue, level, end, p);
  queue.tail[level] = end;
}

// Labels the 4-connected components of seed pixels 0 .. k - 1 in raster order of their first
// pixels and queues the seeds that touch an unlabelled pixel (the others would leave the queue
// without effect), in raster order; returns k. Two raster passes (provisional labels joined by a
// union-find as the rows are framed, then numbered here by first appearance) keep the memory
// access sequential, where a flood fill of a large plateau walks down columns of a wide image a
// page apart.
int LabelMarkers(FramedGrid& grid, LevelQueue& queue) {
  const int cols = grid.cols;
  int* const label = grid.label;
  const int* const seed = grid.seed.get();
  const uint16_t* const seedLevel = grid.seedLevel.get();
  std::vector<int>& parent = grid.provisional;
  // seeds lie scattered over a large image: their rows are fetched ahead as the list says
  const int ahead = std::min(kPrefetchDistance, grid.seedCount);
  // joins point the larger root at the smaller, so no label's parent lies above it: one pass up
  // the labels leaves each pointing at its root, and the seeds below read it directly
  for (size_t r = 0; r < parent.size(); ++r) parent[r] = parent[parent[r]];
  std::vector<int> numbered(parent.size(), -1);
  int count = 0;
  for (int s = 0; s < grid.seedCount; ++s) {
    const int next = seed[s + ahead < grid.seedCount ? s + ahead : s];
    __builtin_prefetch(label + next - cols);
    __builtin_prefetch(label + next);
    __builtin_prefetch(label + next + cols);
    const int p = seed[s];
    int& marker = numbered[parent[label[p]]];
    if (marker < 0) marker = count++;
    label[p] = marker;
    const bool open = label[p - 1] <= kUnlabelled || label[p + 1] <= kUnlabelled ||
                      label[p - cols] <= kUnlabelled || label[p + cols] <= kUnlabelled;
    if (open) Push(queue, seedLevel[s], p);
  }
  return count;
}

// The set of p's unlabelled 4-neighbours (bit k for neighbour k: left, right, up, down), given
// their values: labels are >= 0, the states negative, so the sign bits mark the unlabelled.
inline unsigned UnlabelledSet(int left, int right, int up, int down) {
  return (static_cast<unsigned>(left) >> 31) + (static_cast<unsigned>(right) >> 31) * 2 +
         (static_cast<unsigned>(up) >> 31) * 4 + (static_cast<unsigned>(down) >> 31) * 8;
}

// How the flood stores its values: as ints, or, while the labels fit, in 16 bits with every value
// raised by a bias that takes the states (down to kUnlabelled - (kLevelCount - 1)) to 1 and up.
// Half the memory keeps more of a large image in cache as the flood jumps about it.
template <typename T>
struct FloodStore;
template <>
struct FloodStore<int> {
  static constexpr int kBias = 0;
};
template <>
struct FloodStore<uint16_t> {
  static constexpr int kBias = -(kUnlabelled - (kLevelCount - 1)) + 1;
  static constexpr int kMaxLabel = 0xFFFF - kBias;
};

// Queues the neighbour q of a pixel leaving the queue if q (holding state) is unlabelled, in the
// bucket of its own level or of the current one if that is higher.
template <typename T>
inline void Reach(T* label, LevelQueue& queue, int level, int q, int state) {
  if (state <= kUnlabelled) {
    label[q] = static_cast<T>(kQueued + FloodStore<T>::kBias);
    Push(queue, std::max(level, kUnlabelled - state), q);
  }
}

template <typename T>
[[gnu::noinline]] void FloodFromMarkers(T* const label, const uint8_t* const order, const int cols,
                                        LevelQueue& queue) {
  constexpr int kBias = FloodStore<T>::kBias;
  // places and the row step as full-width integers, so that addresses need no widening of each
  // and fewer forms of the step compete for registers
  const ptrdiff_t stride = cols;
  const int* const entries = queue.entries.get();
  // the neighbour picked is read again through its offset, a load from a line just read, in place
  // of a selection among the four values; the offsets stand in the table itself, one load fewer
  // on the way from a pixel's neighbours to its label
  int pickOffset[64][16];
  const int offset[4] = {-1, 1, -cols, cols};
  for (int o = 0; o < 64; ++o)
    for (int u = 0; u < 16; ++u) pickOffset[o][u] = offset[kNearestLabelled.pick[o][u]];
  for (int level = 0; level < kLevelCount; ++level) {
    if (queue.head[level] < 0) continue;
    int at = queue.head[level] << kChunkShift;
    for (;;) {
      const int tail = queue.tail[level];
      if (at == tail) break;
      // a run: the pixels of at's chunk queued so far, read with no test for the end of the chunk
      // or of the level; pixels this level receives meanwhile come after them and are read by the
      // next run, so the order is the queue's all the same
      const int stop = (tail ^ at) >> kChunkShift ? (at | kChunkMask) + 1 : tail;
      do {
        // the queue says which pixels come next; fetching their rows early hides much of the
        // latency of visiting pixels in flood order, which jumps between the floods (near the end
        // of a chunk or of the level this reads entries that are not the next ones, but are
        // pixels all the same: TakeChunk)
        const int ahead = entries[at + kPrefetchDistance];
        __builtin_prefetch(label + ahead - stride);
        __builtin_prefetch(label + ahead);
        __builtin_prefetch(label + ahead + stride);
        __builtin_prefetch(order + ahead);
        const ptrdiff_t p = entries[at++];
        const T* const here = label + p;
        const int left = here[-1] - kBias, right = here[1] - kBias;
        const int up = here[-stride] - kBias, down = here[stride] - kBias;
        if (label[p] == kQueued + kBias)
          label[p] = label[p + pickOffset[order[p]][UnlabelledSet(left, right, up, down)]];
        Reach(label, queue, level, static_cast<int>(p - 1), left);
        Reach(label, queue, level, static_cast<int>(p + 1), right);
        Reach(label, queue, level, static_cast<int>(p - stride), up);
        Reach(label, queue, level, static_cast<int>(p + stride), down);
      } while (at != stop);
      if ((at & kChunkMask) == 0) {
        const int done = (at >> kChunkShift) - 1;
        at = queue.next[done] << kChunkShift;
        GiveBack(queue, done);
      }
    }
    GiveBack(queue, at >> kChunkShift);
    queue.head[level] = -1;
    queue.tail[level] = queue.emptyEnd;
  }
}

// The grid's values in 16 bits (FloodStore), in place: each 16-bit value lands at or before the
// bytes of the int it comes from, which have been read by then (copies, not casts, so that the
// compiler sees the same bytes read as one type and written as another).
uint16_t* NarrowInPlace(FramedGrid& grid) {
  unsigned char* const bytes = reinterpret_cast<unsigned char*>(grid.label);
  constexpr int kBias = FloodStore<uint16_t>::kBias;
  size_t i = 0;
#if CV_SIMD128
  // eight at a time, both halves read before the store (vector types may alias any other)
  const cv::v_int32x4 bias = cv::v_setall_s32(kBias);
  for (; i + 8 <= grid.count; i += 8) {
    const cv::v_int32x4 low = cv::v_load(grid.label + i) + bias;
    const cv::v_int32x4 high = cv::v_load(grid.label + i + 4) + bias;
    cv::v_store(reinterpret_cast<ushort*>(bytes) + i, cv::v_pack_u(low, high));
  }
#endif
  for (; i < grid.count; ++i) {
    int wide;
    std::memcpy(&wide, bytes + 4 * i, 4);
    const uint16_t narrow = static_cast<uint16_t>(wide + kBias);
    std::memcpy(bytes + 2 * i, &narrow, 2);
  }
  return reinterpret_cast<uint16_t*>(bytes);
}

// The interior of the grid's ints as a rows x cols label map at the front of their own storage,
// which labels then shares: no fresh memory for the map. Row by row from the top, each row's ints
// land before the ints they come from (every row is shorter than its framed place).
void ShiftInteriorToFront(FramedGrid& grid, int rows, int cols, cv::Mat& labels) {
  int* const label = grid.label;
  for (int y = 0; y < rows; ++y) {
    std::memmove(label + static_cast<size_t>(y) * cols,
                 label + static_cast<size_t>(y + 1) * grid.cols + 1, cols * sizeof(int));
  }
  labels = grid.labelStore.colRange(0, rows * cols).reshape(1, rows);
}

// The same from the grid's values in 16 bits (at the front of the storage, NarrowInPlace), widened
// and unbiased. Row by row from the bottom, each row read to a spare row before it is written: a
// row's ints then land past the 16-bit rows above it, which are still to be read, from the third
// row on when the image is at least five pixels wide; the rows before that are read aside first.
void WidenInteriorToFront(FramedGrid& grid, const uint16_t* narrow, int rows, int cols,
                          cv::Mat& labels) {
  constexpr int kBias = FloodStore<uint16_t>::kBias;
  // row y may be written once 4 y cols >= 2 (y framedCols + cols + 1), the end of row y - 1's
  // values
  int firstInPlace = rows;
  for (int y = 0; y < rows; ++y) {
    if (4 * static_cast<int64_t>(y) * cols >=
        2 * (static_cast<int64_t>(y) * grid.cols + cols + 1)) {
      firstInPlace = y;
      break;
    }
  }
  const size_t asideCount = static_cast<size_t>(firstInPlace) * cols;
  Buffer<uint16_t> aside = AllocateBuffer<uint16_t>(asideCount);
  for (int y = 0; y < firstInPlace; ++y) {
    const uint16_t* const from = narrow + static_cast<size_t>(y + 1) * grid.cols + 1;
    std::copy(from, from + cols, aside.get() + static_cast<size_t>(y) * cols);
  }
  Buffer<uint16_t> spare = AllocateBuffer<uint16_t>(cols);
  int* const wide = grid.label;
  const auto widen = [cols](const uint16_t* __restrict from, int* __restrict to) {
    for (int x = 0; x < cols; ++x) to[x] = from[x] - kBias;
  };
  for (int y = rows - 1; y >= firstInPlace; --y) {
    // read through bytes: the same memory is written as ints below
    std::memcpy(spare.get(), narrow + static_cast<size_t>(y + 1) * grid.cols + 1,
                cols * sizeof(uint16_t));
    widen(spare.get(), wide + static_cast<size_t>(y) * cols);
  }
  for (int y = firstInPlace - 1; y >= 0; --y)
    widen(aside.get() + static_cast<size_t>(y) * cols, wide + static_cast<size_t>(y) * cols);
  labels = grid.labelStore.colRange(0, rows * cols).reshape(1, rows);
}

// The three channels of n interleaved pixels into three planes, sixteen pixels at a time on
// vectors.
void SpreadChannels(const uchar* colour, int n, uchar* first, uchar* second, uchar* third) {
  int x = 0;
#if CV_SIMD128
  for (; x + 16 <= n; x += 16) {
    cv::v_uint8x16 a, b, c;
    cv::v_load_deinterleave(colour + 3 * x, a, b, c);
    cv::v_store(first + x, a);
    cv::v_store(second + x, b);
    cv::v_store(third + x, c);
  }
#endif
  for (; x < n; ++x) {
    first[x] = colour[3 * x];
    second[x] = colour[3 * x + 1];
    third[x] = colour[3 * x + 2];
  }
}

// Sx^2 + Sy^2 of the 3 x 3 Sobel derivatives of one channel at the pixel below above[1], above
// it here[1]... in rows above, here, below. Separated: Sx is the difference two pixels apart of
// the column sums above + 2 here + below, Sy the 1 2 1 sum of the columns' below - above
// (integers, exact).
inline int SobelSquare(const uchar* above, const uchar* here, const uchar* below) {
  const int sx = (above[2] + 2 * here[2] + below[2]) - (above[0] + 2 * here[0] + below[0]);
  const int sy = (below[0] - above[0]) + 2 * (below[1] - above[1]) + (below[2] - above[2]);
  return sx * sx + sy * sy;
}

// lightness weight * (Sx^2 + Sy^2 of L) + (Sx^2 + Sy^2 of a and b) of n pixels, from three rows
// of channel planes (planeStride apart, a replicated pixel at both ends): the sums before the
// square root, in a loop without branches that the compiler runs on vectors.
VISTREL_ROW_KERNEL void GradientSums(const uchar* above, const uchar* here, const uchar* below,
                                     int planeStride, int n, float* __restrict out) {
  const float lightnessWeight = (100.0f / 255.0f) * (100.0f / 255.0f);
  const uchar* const aboveA = above + planeStride;
  const uchar* const hereA = here + planeStride;
  const uchar* const belowA = below + planeStride;
  const uchar* const aboveB = above + 2 * planeStride;
  const uchar* const hereB = here + 2 * planeStride;
  const uchar* const belowB = below + 2 * planeStride;
  for (int x = 0; x < n; ++x) {
    const int squaresL = SobelSquare(above + x, here + x, below + x);
    const int squaresAB = SobelSquare(aboveA + x, hereA + x, belowA + x) +
                          SobelSquare(aboveB + x, hereB + x, belowB + x);
    out[x] = lightnessWeight * static_cast<float>(squaresL) + static_cast<float>(squaresAB);
  }
}

}  // namespace

cv::Mat ColourGradient(const cv::Mat& lab) {
  cv::Mat gradient;
  ColourGradient(lab, gradient);
  return gradient;
}

void ColourGradient(const cv::Mat& lab, cv::Mat& gradient) {
  CV_Assert(lab.type() == CV_8UC3 && !lab.empty());
  const int rows = lab.rows;
  const int cols = lab.cols;
  // each row as one plane per channel with a replicated pixel at both ends, so that every pixel
  // uses the same 3 x 3 formula and the loop below runs on whole vectors of pixels; three such
  // rows in turn (the rows beyond the image replicate the first and last)
  const int framed = cols + 2;
  Buffer<uchar> spread[3] = {AllocateBuffer<uchar>(3 * framed), AllocateBuffer<uchar>(3 * framed),
                             AllocateBuffer<uchar>(3 * framed)};
  const auto spreadRow = [&](int y) {
    uchar* const planes = spread[y % 3].get();
    SpreadChannels(lab.ptr<uchar>(y), cols, planes + 1, planes + framed + 1,
                   planes + 2 * framed + 1);
    for (int c = 0; c < 3; ++c) {
      planes[c * framed] = planes[c * framed + 1];
      planes[c * framed + cols + 1] = planes[c * framed + cols];
    }
    return static_cast<const uchar*>(planes);
  };
  gradient.create(rows, cols, CV_32FC1);
  const uchar* above = spreadRow(0);
  const uchar* here = above;
  for (int y = 0; y < rows; ++y) {
    const uchar* const below = y + 1 < rows ? spreadRow(y + 1) : here;
    float* const out = gradient.ptr<float>(y);
    GradientSums(above, here, below, framed, cols, out);
    above = here;
    here = below;
    int x = 0;
#if defined(__SSE2__)
    // four at a time; both operations are exactly rounded, as in the scalar form
    const __m128 four = _mm_set1_ps(4.0f);
    for (; x + 4 <= cols; x += 4)
      _mm_storeu_ps(out + x, _mm_div_ps(_mm_sqrt_ps(_mm_loadu_ps(out + x)), four));
#endif
    for (; x < cols; ++x) out[x] = std::sqrt(out[x]) / 4.0f;
  }
}

int OverSegment(const cv::Mat& lab, const cv::Mat& gradient, int markerWindow, cv::Mat& labels) {
  CV_Assert(lab.type() == CV_8UC3 && !lab.empty());
  CV_Assert(gradient.type() == CV_32FC1 && gradient.size() == lab.size());
  CV_Assert(markerWindow >= 3 && markerWindow % 2 == 1);

  FramedGrid grid = FrameImage(lab, gradient, markerWindow);
  LevelQueue queue = MakeLevelQueue(grid.count, grid.cols + 1);
  const int regionCount = LabelMarkers(grid, queue);
  // 16 bits pay where ints would outgrow a core's cache (on small images the narrowing would not)
  constexpr size_t kNarrowFrom = size_t{1} << 20;
  if (grid.count >= kNarrowFrom && regionCount <= FloodStore<uint16_t>::kMaxLabel) {
    uint16_t* const narrow = NarrowInPlace(grid);
    FloodFromMarkers(narrow, grid.order.get(), grid.cols, queue);
    grid.order.reset();  // done with
    WidenInteriorToFront(grid, narrow, lab.rows, lab.cols, labels);
  } else {
    FloodFromMarkers(grid.label, grid.order.get(), grid.cols, queue);
    ShiftInteriorToFront(grid, lab.rows, lab.cols, labels);
  }
  return regionCount;
}

}  // namespace vistrel
