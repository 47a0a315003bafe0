// The region graph: one scan of the label map gives every region's pixel count, colour sums,
// bounding box and borders (adjacent label, number of pixel pairs across, sum of the colour
// gradient along them); after that the merges touch only the graph. The scan reads the map as
// runs of equal labels: the horizontal borders lie between the runs of a row, the vertical ones
// where the runs of two rows overlap with different labels, so the work inside a region is a
// comparison per pixel. The stretches of border add up in one table, an entry per pair of
// labels, from which each region's list is made. A union-find over the labels (union by size)
// says which current region a label belongs to. Joining two regions appends one border list to
// the other without looking at it; a list is tidied (labels pointed at their current regions,
// entries of one region added up) when a merge rule reads it, or when it has grown to twice its
// length at the last tidying, so its length stays within a constant factor of the region's true
// number of neighbours.

#include "region_graph.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "union_find.h"

namespace vistrel {
namespace {

constexpr size_t kFirstBorderCapacity = 16;

// The label of the marker that ends each row's runs in RowRuns: its start is the row's width, so
// every run ends where the next starts.
constexpr int kRowEnd = -1;

// The runs of every row, each row's followed by its end marker, and the smallest and largest
// label.
struct RowRuns {
  std::vector<LabelRun> runs;
  std::vector<int> rowStart;
  int smallest = 0;
  int largest = 0;
};

RowRuns FindRuns(const cv::Mat& labels) {
  const int cols = labels.cols;
  RowRuns rows;
  rows.runs.reserve(labels.total() / 4 + labels.rows + 1);
  rows.rowStart.reserve(static_cast<size_t>(labels.rows) + 1);
  // a row's runs are written without a branch per pixel: every pixel writes a run at the next
  // free place, which only moves on where the label changes
  std::vector<LabelRun> rowRuns(static_cast<size_t>(cols) + 1);
  int smallest = labels.ptr<int>()[0], largest = smallest;
  for (int y = 0; y < labels.rows; ++y) {
    rows.rowStart.push_back(static_cast<int>(rows.runs.size()));
    const int* row = labels.ptr<int>(y);
    LabelRun* out = rowRuns.data();
    out[0] = {0, row[0]};
    int count = 1;
    int x = 1;
#if defined(__SSE2__)
    // four pixels at once: pixel k of them writes its run at count plus the number of label
    // changes before it among them, as the pixel loop below would
    static_assert(sizeof(LabelRun) == 8 && offsetof(LabelRun, label) == 4, "run layout");
    for (; x + 4 <= cols; x += 4) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x - 1));
      const unsigned changed =
          ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(here, before)))) &
          0xFu;
      const __m128i starts = _mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3));
      const __m128i first = _mm_unpacklo_epi32(starts, here);
      const __m128i second = _mm_unpackhi_epi32(starts, here);
      const int after0 = static_cast<int>(changed & 1u);
      const int after1 = after0 + static_cast<int>((changed >> 1) & 1u);
      const int after2 = after1 + static_cast<int>((changed >> 2) & 1u);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + count), first);
      _mm_storeh_pd(reinterpret_cast<double*>(out + count + after0), _mm_castsi128_pd(first));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + count + after1), second);
      _mm_storeh_pd(reinterpret_cast<double*>(out + count + after2), _mm_castsi128_pd(second));
      count += after2 + static_cast<int>(changed >> 3);
    }
#endif
    for (; x < cols; ++x) {
      out[count] = {x, row[x]};
      count += row[x] != row[x - 1];
    }
    for (int k = 0; k < count; ++k) {
      smallest = std::min(smallest, out[k].label);
      largest = std::max(largest, out[k].label);
    }
    out[count++] = {cols, kRowEnd};
    rows.runs.insert(rows.runs.end(), out, out + count);
  }
  rows.rowStart.push_back(static_cast<int>(rows.runs.size()));
  rows.smallest = smallest;
  rows.largest = largest;
  return rows;
}

// Adds the sums of the three channels of pixels start .. end - 1 of an 8-bit, 3-channel row.
inline void AddRunSums(const uchar* row, int start, int end, int64_t* sums) {
  int64_t s0 = 0, s1 = 0, s2 = 0;
  for (int x = 3 * start; x < 3 * end; x += 3) {
    s0 += row[x];
    s1 += row[x + 1];
    s2 += row[x + 2];
  }
  sums[0] += s0;
  sums[1] += s1;
  sums[2] += s2;
}

// The same for two rows at once.
inline void AddRunSums(const uchar* row, const uchar* other, int start, int end, int64_t* sums,
                       int64_t* otherSums) {
  int64_t s0 = 0, s1 = 0, s2 = 0, t0 = 0, t1 = 0, t2 = 0;
  for (int x = 3 * start; x < 3 * end; x += 3) {
    s0 += row[x];
    s1 += row[x + 1];
    s2 += row[x + 2];
    t0 += other[x];
    t1 += other[x + 1];
    t2 += other[x + 2];
  }
  sums[0] += s0;
  sums[1] += s1;
  sums[2] += s2;
  otherSums[0] += t0;
  otherSums[1] += t1;
  otherSums[2] += t2;
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(_M_X64))
#define VISTREL_RUN_SUM_LANES 1
// Byte masks that keep one channel of up to five 3-byte pixels in 16 bytes: keep[n][c] keeps
// bytes 3k + c for k < n.
struct ChannelMasks {
  __m128i keep[6][3];

  ChannelMasks() {
    for (int n = 0; n <= 5; ++n) {
      for (int c = 0; c < 3; ++c) {
        alignas(16) uchar bytes[16];
        for (int j = 0; j < 16; ++j) bytes[j] = j < 3 * n && j % 3 == c ? 0xFF : 0;
        keep[n][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
      }
    }
  }
};

// Adds the channel sums of the pixels of p that keep selects (16 bytes read) to the two 64-bit
// lanes of acc.
inline void AddPixelLanes(const uchar* p, const __m128i* keep, __m128i* acc) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  for (int c = 0; c < 3; ++c) {
    acc[c] = _mm_add_epi64(acc[c], _mm_sad_epu8(_mm_and_si128(v, keep[c]), zero));
  }
}

inline int64_t LaneSum(__m128i v) {
  return _mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v));
}

// AddRunSums five pixels at a time, which reads up to 13 bytes past the run: only for runs that
// end at least five pixels before the row does.
template <bool kBoth>
inline void AddRunSumsInLanes(const uchar* row, const uchar* other, int start, int end,
                              const ChannelMasks& masks, int64_t* sums, int64_t* otherSums) {
  __m128i a[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  __m128i b[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  int x = start;
  for (; end - x > 5; x += 5) {
    AddPixelLanes(row + 3 * x, masks.keep[5], a);
    if (kBoth) AddPixelLanes(other + 3 * x, masks.keep[5], b);
  }
  AddPixelLanes(row + 3 * x, masks.keep[end - x], a);
  if (kBoth) AddPixelLanes(other + 3 * x, masks.keep[end - x], b);
  if (kBoth && otherSums == sums + 3) {
    // the six sums lie side by side: the lanes of two channels at a time are added up and put
    // onto two of them at once
    const auto pairSum = [](__m128i u, __m128i v) {
      return _mm_add_epi64(_mm_unpacklo_epi64(u, v), _mm_unpackhi_epi64(u, v));
    };
    const __m128i parts[3] = {pairSum(a[0], a[1]), pairSum(a[2], b[0]), pairSum(b[1], b[2])};
    __m128i* into = reinterpret_cast<__m128i*>(sums);
    for (int k = 0; k < 3; ++k)
      _mm_storeu_si128(into + k, _mm_add_epi64(_mm_loadu_si128(into + k), parts[k]));
    return;
  }
  for (int c = 0; c < 3; ++c) {
    sums[c] += LaneSum(a[c]);
    if (kBoth) otherSums[c] += LaneSum(b[c]);
  }
}
#endif

constexpr int kRunsAhead = 8;  // how far ahead SummariseRuns fetches the records of its runs
// Tables up to this size mostly stay in the cache during a scan; only larger ones are fetched
// ahead, which elsewhere costs more than it saves.
constexpr size_t kCachedTable = size_t{1} << 20;

// Sizes, colour sums and boxes, one update per run.
void SummariseRuns(const RowRuns& rows, const cv::Mat& lab, const cv::Mat& colours,
                   std::vector<RegionSummary>& regions) {
  for (RegionSummary& region : regions) {
    region.x0 = lab.cols;
    region.y0 = lab.rows;
  }
#ifdef VISTREL_RUN_SUM_LANES
  const ChannelMasks masks;
#endif
  const LabelRun* runs = rows.runs.data();
  const bool fetchAhead = regions.size() * sizeof(RegionSummary) > kCachedTable;
  for (int y = 0; y < lab.rows; ++y) {
    const uchar* labRow = lab.ptr<uchar>(y);
    const uchar* colourRow = colours.empty() ? nullptr : colours.ptr<uchar>(y);
    const int rowEnd = rows.rowStart[y + 1] - 1;
    for (int i = rows.rowStart[y]; runs[i].label != kRowEnd; ++i) {
      // as in FindPairs: on a large map the regions' records lie far apart
      if (fetchAhead && i + kRunsAhead < rowEnd)
        __builtin_prefetch(&regions[runs[i + kRunsAhead].label]);
      const int start = runs[i].start, end = runs[i + 1].start;
      RegionSummary& region = regions[runs[i].label];
      region.size += end - start;
#ifdef VISTREL_RUN_SUM_LANES
      if (end + 5 <= lab.cols) {
        if (colourRow) {
          AddRunSumsInLanes<true>(labRow, colourRow, start, end, masks, region.labSum,
                                  region.colourSum);
        } else {
          AddRunSumsInLanes<false>(labRow, nullptr, start, end, masks, region.labSum, nullptr);
        }
      } else
#endif
          if (colourRow) {
        AddRunSums(labRow, colourRow, start, end, region.labSum, region.colourSum);
      } else {
        AddRunSums(labRow, start, end, region.labSum);
      }
      region.x0 = std::min(region.x0, start);
      region.x1 = std::max(region.x1, end - 1);
      region.y0 = std::min(region.y0, y);
      region.y1 = std::max(region.y1, y);
    }
  }
}

// Pixel pairs across the border of two labels: the labels (low < high), the number of pairs and
// the sum of their gradients.
struct PairRun {
  int low = 0;
  int high = 0;
  int length = 0;
  double gradientSum = 0.0;
};

// Gradient sums are exact, whatever the order of their terms, when every term is 0 or at least
// 2^-5 (all multiples of 2^-28 then) and every sum stays below 2^25: 53 bits hold them all. A
// term is the mean of two gradients, so it is one of those when every gradient is 0 or at least
// 2^-4. The colour gradient's are 0 or at least 0.098 (the smallest non-zero Delta E step,
// 100 / 255, over 4), and a border would need tens of millions of pixel pairs to reach 2^25.
constexpr float kExactGradientFloor = 0x1p-4f;
constexpr double kExactSumCeiling = 0x1p25;

bool ExactTerms(const cv::Mat& gradient) {
  if (gradient.empty()) return true;
  unsigned inexact = 0;
  for (int y = 0; y < gradient.rows; ++y) {
    const float* g = gradient.ptr<float>(y);
    // without branches, so that it runs over vector lanes; NaN counts as inexact
    for (int x = 0; x < gradient.cols; ++x) {
      inexact |= static_cast<unsigned>(!(g[x] >= kExactGradientFloor)) &
                 static_cast<unsigned>(g[x] != 0.0f);
    }
  }
  return inexact == 0;
}

// The stretches of border met in the scan, one entry per pair of labels, kept by the lower
// label: each label has a block of kBlockSlots entries (the higher label, -1 while free, the
// number of pairs and the gradient sum), chained to further blocks when it has more higher
// neighbours. A region has few neighbours, so the pair is mostly found by comparing one block
// at once, and the table stays as small as the graph instead of growing with every stretch.
constexpr int kBlockSlots = 4;
constexpr int kPairsAhead = 6;  // how far ahead FindPairs fetches the blocks of its pairs
constexpr int kFreeSlot = -1;

struct alignas(64) PairBlock {
  int high[kBlockSlots];
  int length[kBlockSlots];
  double gradientSum[kBlockSlots];
};

// A block with every slot free: lengths 0 and sums -0.0, which adding a sum to leaves exactly
// that sum (+0.0 would turn -0.0 into +0.0), so taking a slot and adding to it are one step.
PairBlock FreeBlock() {
  PairBlock block;
  for (int k = 0; k < kBlockSlots; ++k) {
    block.high[k] = kFreeSlot;
    block.length[k] = 0;
    block.gradientSum[k] = -0.0;
  }
  return block;
}

struct PairTable {
  std::vector<PairBlock> blocks;  // label l's first block is blocks[l]
  std::vector<int> next;          // per block, the next block of its label, or -1

  explicit PairTable(size_t labelCount) : next(labelCount, -1) {
    blocks.reserve(labelCount + labelCount / 2);
    blocks.assign(labelCount, FreeBlock());
  }

  // The slots of a block that hold high or are free, one bit each. Slots are taken in order, so
  // the lowest is high's if the block has it, else the first free one.
  static unsigned HighOrFree(const PairBlock& block, int high) {
#if defined(__SSE2__)
    const __m128i labels = _mm_load_si128(reinterpret_cast<const __m128i*>(block.high));
    const __m128i found = _mm_or_si128(_mm_cmpeq_epi32(labels, _mm_set1_epi32(high)),
                                       _mm_cmpeq_epi32(labels, _mm_set1_epi32(kFreeSlot)));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(found)));
#else
    unsigned bits = 0;
    for (int k = 0; k < kBlockSlots; ++k) {
      bits |= static_cast<unsigned>(block.high[k] == high || block.high[k] == kFreeSlot) << k;
    }
    return bits;
#endif
  }

  // Brings the first block of the pair of a and b towards the cache.
  void Prefetch(int a, int b) const { __builtin_prefetch(&blocks[std::min(a, b)]); }

  void Add(int a, int b, int length, double gradientSum) {
    const int low = std::min(a, b), high = std::max(a, b);
    int index = low;
    for (;;) {
      PairBlock& block = blocks[index];
#if defined(__SSE2__)
      // the block's labels are read and written as one: a narrow store of the slot's label
      // would hold up the next search of the block (a wide load cannot take a narrow store's
      // bytes from the store buffer), and most blocks are searched again a few pairs later
      const __m128i labels = _mm_load_si128(reinterpret_cast<const __m128i*>(block.high));
      const __m128i wanted = _mm_set1_epi32(high);
      const __m128i found = _mm_or_si128(_mm_cmpeq_epi32(labels, wanted),
                                         _mm_cmpeq_epi32(labels, _mm_set1_epi32(kFreeSlot)));
      const unsigned slots = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(found)));
      if (slots != 0) {
        const int slot = __builtin_ctz(slots);
        const __m128i lane = _mm_cmpeq_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(slot));
        _mm_store_si128(reinterpret_cast<__m128i*>(block.high),
                        _mm_or_si128(_mm_andnot_si128(lane, labels), _mm_and_si128(lane, wanted)));
#else
      const unsigned slots = HighOrFree(block, high);
      if (slots != 0) {
        const int slot = __builtin_ctz(slots);
        block.high[slot] = high;
#endif
        block.length[slot] += length;
        block.gradientSum[slot] += gradientSum;
        return;
      }
      if (next[index] < 0) {
        next[index] = static_cast<int>(blocks.size());
        next.push_back(-1);
        blocks.push_back(FreeBlock());
      }
      index = next[index];
    }
  }
};

// Every border pair of the map, horizontal ones at the run boundaries and vertical ones where the
// runs of two rows overlap with different labels, added up per pair of labels.
PairTable FindPairs(const RowRuns& rows, const cv::Mat& gradient, int cols) {
  PairTable pairs(static_cast<size_t>(rows.largest) + 1);
  // columns start .. end - 1 where label above sits over label below
  struct Overlap {
    int above, below, start, end;
  };
  // two rows of runs overlap in fewer stretches than both rows have pixels
  std::vector<Overlap> across(2 * static_cast<size_t>(cols) + 1);
  const bool hasGradient = !gradient.empty();
  const LabelRun* runs = rows.runs.data();
  const int rowCount = static_cast<int>(rows.rowStart.size()) - 1;
  const bool fetchAhead = pairs.blocks.size() * sizeof(PairBlock) > kCachedTable;
  for (int y = 0; y < rowCount; ++y) {
    const float* g = hasGradient ? gradient.ptr<float>(y) : nullptr;
    const int first = rows.rowStart[y];
    // the blocks of pairs a few places ahead are fetched while these are added: on a large map
    // the table is far larger than the caches, and the labels of a row lie scattered in it
    const int rowEnd = rows.rowStart[y + 1] - 1;
    for (int i = first + 1; runs[i].label != kRowEnd; ++i) {
      if (fetchAhead && i + kPairsAhead < rowEnd)
        pairs.Prefetch(runs[i + kPairsAhead - 1].label, runs[i + kPairsAhead].label);
      const int x = runs[i].start - 1;
      pairs.Add(runs[i - 1].label, runs[i].label, 1, g ? 0.5f * (g[x] + g[x + 1]) : 0.0f);
    }
    if (y + 1 == rowCount) break;
    const float* gNext = hasGradient ? gradient.ptr<float>(y + 1) : nullptr;
    // first the stretches where the labels differ, gathered without a branch on the labels
    // (about half the overlaps of two rows' runs differ, no pattern a branch could learn); the
    // row end markers start at cols, so neither row runs out before x does
    int count = 0;
    int i = first, j = rows.rowStart[y + 1];
    for (int x = 0; x < cols;) {
      const int endA = runs[i + 1].start, endB = runs[j + 1].start;
      const int end = std::min(endA, endB);
      const int a = runs[i].label, b = runs[j].label;
      across[count] = {a, b, x, end};
      count += a != b;
      x = end;
      i += endA == end;
      j += endB == end;
    }
    for (int k = 0; k < count; ++k) {
      if (fetchAhead && k + kPairsAhead < count)
        pairs.Prefetch(across[k + kPairsAhead].above, across[k + kPairsAhead].below);
      const Overlap& o = across[k];
      double sum = 0.0;
      if (g) {
        for (int x = o.start; x < o.end; ++x) sum += 0.5f * (g[x] + gNext[x]);
      }
      pairs.Add(o.above, o.below, o.end - o.start, sum);
    }
  }
  return pairs;
}

// Gives every region its list of borders, sorted by label. Returns false, leaving the lists
// empty, when a sum reached kExactSumCeiling.
bool MakeBorderLists(const PairTable& pairs, RegionGraph& graph) {
  std::vector<RegionSummary>& regions = graph.regions;
  const size_t regionCount = regions.size();
  // below kExactSumCeiling, this sum of non-negative exact terms is exact, and so is every sum
  // of a part of them
  double total = 0.0;
  // each lower label's entries in order of the higher label, lower labels in order
  std::vector<PairRun> sorted;
  sorted.reserve(pairs.blocks.size() * kBlockSlots);
  std::vector<int> degree(regionCount, 0);
  for (size_t r = 0; r < regionCount; ++r) {
    const size_t first = sorted.size();
    for (int b = static_cast<int>(r); b >= 0; b = pairs.next[b]) {
      const PairBlock& block = pairs.blocks[b];
      for (int k = 0; k < kBlockSlots && block.high[k] != kFreeSlot; ++k) {
        if (!(block.gradientSum[k] < kExactSumCeiling)) return false;
        total += block.gradientSum[k];
        sorted.push_back(
            {static_cast<int>(r), block.high[k], block.length[k], block.gradientSum[k]});
        ++degree[r];
        ++degree[block.high[k]];
      }
    }
    // few entries: insertion sort
    for (size_t i = first + 1; i < sorted.size(); ++i) {
      const PairRun entry = sorted[i];
      size_t j = i;
      for (; j > first && sorted[j - 1].high > entry.high; --j) sorted[j] = sorted[j - 1];
      sorted[j] = entry;
    }
  }
  // where each list's next entry goes: a small table, where the regions' records lie far apart
  std::vector<size_t> place(regionCount);
  size_t first = 0;
  for (size_t r = 0; r < regionCount; ++r) {
    place[r] = first;
    regions[r].firstBorder = first;
    regions[r].borderCount = regions[r].borderRoom = regions[r].tidyLength = degree[r];
    first += degree[r];
  }
  // joins move lists to the end with room to grow, and the pool is packed again once it holds
  // twice the room in use: reserved for that, so that the moves do not copy the whole pool to
  // a new block (reserved pages cost nothing until a list is moved there)
  graph.borderPool.reserve(3 * first + 2 * regionCount);
  graph.borderPool.resize(first);
  graph.borderRoomInUse = first;
  Border* pool = graph.borderPool.data();
  // so each list comes out sorted: the lower neighbours of r arrive while their own entries are
  // read, the higher ones with r's
  for (const PairRun& p : sorted) {
    pool[place[p.low]++] = {p.high, p.length, p.gradientSum};
    pool[place[p.high]++] = {p.low, p.length, p.gradientSum};
  }
  graph.sumsExact = total < kExactSumCeiling;
  return true;
}

void AddBorder(std::vector<Border>& list, int other, float gradient) {
  // consecutive border pixels mostly repeat the last pair, so extend that one cheaply
  if (list.empty() || list.back().label != other) list.push_back({other, 0, 0.0});
  ++list.back().length;
  list.back().gradientSum += gradient;
}

// Sorts a border list of count entries by label and combines the entries of one label; returns
// the new count.
size_t CombineBorders(Border* list, size_t count) {
  std::sort(list, list + count, [](const Border& x, const Border& y) { return x.label < y.label; });
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) {
    if (out > 0 && list[out - 1].label == list[i].label) {
      list[out - 1].length += list[i].length;
      list[out - 1].gradientSum += list[i].gradientSum;
    } else {
      list[out++] = list[i];
    }
  }
  return out;
}

// The same for a graph whose sums are exact in any order (RegionGraph::sumsExact), each label
// taken to its current region first (parent: the graph's union-find), without the entries of
// region drop: the entries of one region are added up where they stand, the first one met keeping
// the place (slotOfLabel says where, -1 for labels not met; left all -1), and only the combined
// entries are sorted.
size_t CombineExactBorders(Border* list, size_t count, int drop, std::vector<int>& parent,
                           std::vector<int>& slotOfLabel) {
  size_t out = 0;
  for (size_t i = 0; i < count; ++i) {
    Border n = list[i];
    n.label = FindRoot(parent, n.label);
    if (n.label == drop) continue;
    int& slot = slotOfLabel[n.label];
    if (slot < 0) {
      slot = static_cast<int>(out);
      list[out++] = n;
    } else {
      list[slot].length += n.length;
      list[slot].gradientSum += n.gradientSum;
    }
  }
  for (size_t i = 0; i < out; ++i) slotOfLabel[list[i].label] = -1;
  // one entry per label, so any sort gives the same order; most lists are short
  if (out > 32) {
    std::sort(list, list + out, [](const Border& x, const Border& y) { return x.label < y.label; });
    return out;
  }
  for (size_t i = 1; i < out; ++i) {
    const Border n = list[i];
    size_t j = i;
    for (; j > 0 && list[j - 1].label > n.label; --j) list[j] = list[j - 1];
    list[j] = n;
  }
  return out;
}

// Lays the lists out in the graph's pool, each with room for its entries alone.
void PoolBorderLists(const std::vector<std::vector<Border>>& lists, RegionGraph& graph) {
  size_t total = 0;
  for (const std::vector<Border>& list : lists) total += list.size();
  graph.borderPool.clear();
  graph.borderPool.reserve(total);
  for (size_t r = 0; r < lists.size(); ++r) {
    RegionSummary& region = graph.regions[r];
    region.firstBorder = graph.borderPool.size();
    region.borderCount = region.borderRoom = region.tidyLength = lists[r].size();
    graph.borderPool.insert(graph.borderPool.end(), lists[r].begin(), lists[r].end());
  }
  graph.borderRoomInUse = total;
}

// The borders pixel pair by pixel pair in scan order, each list's sums added in the order of its
// pairs: for gradients whose sums are not exact (see ExactTerms), where that order shows.
void RecordNeighboursInScanOrder(const cv::Mat& labels, const cv::Mat& gradient,
                                 RegionGraph& graph) {
  const bool hasGradient = !gradient.empty();
  // a list starting empty would be reallocated at 1, 2, 4, 8 and 16 entries while the scan
  // fills it; most lists of the finest regions (runs of one neighbour before combining) fit in 16
  std::vector<std::vector<Border>> lists(graph.regions.size());
  for (std::vector<Border>& list : lists) list.reserve(kFirstBorderCapacity);
  const auto addPair = [&lists](int a, int b, float g) {
    AddBorder(lists[a], b, g);
    AddBorder(lists[b], a, g);
  };
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    const float* g = hasGradient ? gradient.ptr<float>(y) : nullptr;
    for (int x = 0; x + 1 < labels.cols; ++x) {
      if (row[x] != row[x + 1]) addPair(row[x], row[x + 1], g ? 0.5f * (g[x] + g[x + 1]) : 0.0f);
    }
    if (y + 1 == labels.rows) continue;
    const int* next = labels.ptr<int>(y + 1);
    const float* gNext = hasGradient ? gradient.ptr<float>(y + 1) : nullptr;
    for (int x = 0; x < labels.cols; ++x) {
      if (row[x] != next[x]) addPair(row[x], next[x], g ? 0.5f * (g[x] + gNext[x]) : 0.0f);
    }
  }
  for (std::vector<Border>& list : lists) list.resize(CombineBorders(list.data(), list.size()));
  PoolBorderLists(lists, graph);
}

// Packs the current regions' lists at the front of the pool, each keeping its room: in the order
// they lie, each moved down to the end of the one before, so the pool is packed where it is and
// keeps its capacity (a new block would be faulted in page by page, and outgrown at once).
void PackBorderPool(RegionGraph& graph) {
  std::vector<std::pair<size_t, int>> lists;  // first entry and label of every list
  for (size_t r = 0; r < graph.regions.size(); ++r) {
    if (graph.regions[r].borderRoom > 0)
      lists.emplace_back(graph.regions[r].firstBorder, static_cast<int>(r));
  }
  std::sort(lists.begin(), lists.end());
  Border* pool = graph.borderPool.data();
  size_t first = 0;
  for (const std::pair<size_t, int>& list : lists) {
    RegionSummary& region = graph.regions[list.second];
    // never onto entries still to be moved: every list before this one ends at or below first
    std::copy_n(pool + region.firstBorder, region.borderCount, pool + first);
    region.firstBorder = first;
    first += region.borderRoom;
  }
  graph.borderPool.resize(first);
  for (std::vector<BorderStretch>& spare : graph.spareBorders) spare.clear();
}

inline int FloorLog2(size_t n) { return 63 - __builtin_clzll(n); }

// Keeps a stretch no list holds any more for a later list that needs its room.
void SpareBorderStretch(RegionGraph& graph, size_t first, size_t room) {
  if (room == 0) return;
  const size_t k = FloorLog2(room);
  if (graph.spareBorders.size() <= k) graph.spareBorders.resize(k + 1);
  graph.spareBorders[k].push_back({first, room});
}

// A stretch of the pool with room for at least room entries: a spare one of the smallest class
// that is sure to hold them, else a new one at the pool's end.
BorderStretch TakeBorderStretch(RegionGraph& graph, size_t room) {
  const size_t k = FloorLog2(room) + ((room & (room - 1)) != 0);
  if (k < graph.spareBorders.size() && !graph.spareBorders[k].empty()) {
    const BorderStretch taken = graph.spareBorders[k].back();
    graph.spareBorders[k].pop_back();
    return taken;
  }
  // most of the pool unused: pack it first, so that it stays within a few times the lists
  if (graph.borderPool.size() > 2 * graph.borderRoomInUse + graph.regions.size())
    PackBorderPool(graph);
  const size_t first = graph.borderPool.size();
  graph.borderPool.resize(first + room);
  return {first, room};
}

}  // namespace

RegionGraph BuildRegionGraph(const cv::Mat& labels, const cv::Mat& lab, const cv::Mat& gradient,
                             const cv::Mat& colours) {
  CV_Assert(labels.type() == CV_32SC1 && labels.isContinuous() && !labels.empty());
  CV_Assert(lab.type() == CV_8UC3 && lab.size() == labels.size());
  CV_Assert(gradient.empty() || (gradient.type() == CV_32FC1 && gradient.size() == labels.size()));
  CV_Assert(colours.empty() || (colours.type() == CV_8UC3 && colours.size() == labels.size()));
  RowRuns rows = FindRuns(labels);
  CV_Assert(rows.smallest >= 0);
  const int regionCount = rows.largest + 1;

  RegionGraph graph;
  graph.labels = labels;
  graph.regions.resize(regionCount);
  SummariseRuns(rows, lab, colours, graph.regions);
  if (!ExactTerms(gradient) || !MakeBorderLists(FindPairs(rows, gradient, labels.cols), graph))
    RecordNeighboursInScanOrder(labels, gradient, graph);
  // the graph's runs go without the markers
  graph.runs.reserve(rows.runs.size() - labels.rows);
  graph.rowStart.reserve(rows.rowStart.size());
  graph.rowStart.push_back(0);
  for (const LabelRun& run : rows.runs) {
    if (run.label == kRowEnd) {
      graph.rowStart.push_back(static_cast<int>(graph.runs.size()));
    } else {
      graph.runs.push_back(run);
    }
  }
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
  for (int k = 0; k < 3; ++k) kept.colourSum[k] += gone.colourSum[k];
  kept.x0 = std::min(kept.x0, gone.x0);
  kept.y0 = std::min(kept.y0, gone.y0);
  kept.x1 = std::max(kept.x1, gone.x1);
  kept.y1 = std::max(kept.y1, gone.y1);
  kept.side = std::max(kept.side, gone.side);
  kept.sideCap = 0;
  // the kept list takes the gone one's entries after its own; when they outgrow its room, it
  // grows where it lies at the pool's end, or moves to a stretch with room for twice as many
  const size_t count = kept.borderCount + gone.borderCount;
  if (count > kept.borderRoom) {
    const size_t room = 2 * count;
    if (kept.firstBorder + kept.borderRoom == graph.borderPool.size()) {
      graph.borderPool.resize(kept.firstBorder + room);
      graph.borderRoomInUse += room - kept.borderRoom;
      kept.borderRoom = room;
    } else {
      // the gone list's stretch is spared once its entries are copied
      const BorderStretch moved = TakeBorderStretch(graph, room);
      Border* pool = graph.borderPool.data();
      std::copy_n(pool + kept.firstBorder, kept.borderCount, pool + moved.first);
      SpareBorderStretch(graph, kept.firstBorder, kept.borderRoom);
      graph.borderRoomInUse += moved.room - kept.borderRoom;
      kept.firstBorder = moved.first;
      kept.borderRoom = moved.room;
    }
  }
  Border* pool = graph.borderPool.data();
  std::copy_n(pool + gone.firstBorder, gone.borderCount,
              pool + kept.firstBorder + kept.borderCount);
  kept.borderCount = count;
  SpareBorderStretch(graph, gone.firstBorder, gone.borderRoom);
  graph.borderRoomInUse -= gone.borderRoom;
  gone.borderCount = gone.borderRoom = 0;
  if (kept.borderCount > 2 * kept.tidyLength + 16) TidyNeighbours(graph, root);
  return root;
}

void TidyNeighbours(RegionGraph& graph, int id) {
  RegionSummary& region = graph.regions[id];
  Border* list = graph.borderPool.data() + region.firstBorder;
  const size_t count = region.borderCount;
  if (graph.sumsExact) {
    if (graph.slotOfLabel.size() != graph.parent.size())
      graph.slotOfLabel.assign(graph.parent.size(), -1);
    // a list longer than at its last tidying is combined in any case, its labels taken to their
    // regions as it goes
    if (count != region.tidyLength) {
      region.borderCount = CombineExactBorders(list, count, id, graph.parent, graph.slotOfLabel);
      region.tidyLength = region.borderCount;
      return;
    }
  }
  bool moved = false;
  for (size_t k = 0; k < count; ++k) {
    const int root = FindRoot(graph.parent, list[k].label);
    moved |= root != list[k].label;
    list[k].label = root;
  }
  // a list as it was at its last tidying, all of whose regions are still current, is still
  // sorted, one entry per region and without id
  if (!moved && count == region.tidyLength) return;
  if (graph.sumsExact) {
    region.borderCount = CombineExactBorders(list, count, id, graph.parent, graph.slotOfLabel);
  } else {
    const size_t combined = CombineBorders(list, count);
    region.borderCount =
        std::remove_if(list, list + combined, [id](const Border& n) { return n.label == id; }) -
        list;
  }
  region.tidyLength = region.borderCount;
}

namespace {

// Calls visit(y, start, end, root) for every stretch start .. end - 1 of row y whose pixels all
// belong to the current region root, row by row from left to right: the map's runs, with
// consecutive runs that now belong to one region taken together. rootOf gives the current
// region of every label (RootsOfAll of graph.parent).
template <typename Visit>
void ForEachRegionStretch(const RegionGraph& graph, const std::vector<int>& rootOf, Visit visit) {
  const int cols = graph.labels.cols;
  const LabelRun* runs = graph.runs.data();
  for (int y = 0; y < graph.labels.rows; ++y) {
    const int last = graph.rowStart[y + 1];
    for (int i = graph.rowStart[y]; i < last;) {
      const int root = rootOf[runs[i].label];
      const int start = runs[i].start;
      ++i;
      while (i < last && rootOf[runs[i].label] == root) ++i;
      visit(y, start, i < last ? runs[i].start : cols, root);
    }
  }
}

}  // namespace

int WriteLabels(RegionGraph& graph, cv::Mat& out) {
  if (!out.isContinuous()) out.release();
  out.create(graph.labels.size(), CV_32SC1);
  std::vector<int> dense(graph.parent.size(), -1);
  const std::vector<int> rootOf = RootsOfAll(graph.parent);
  int count = 0;
  // the runs were read from the map before this writes over it
  ForEachRegionStretch(graph, rootOf, [&](int y, int start, int end, int root) {
    int& number = dense[root];
    if (number < 0) number = count++;
    int* written = out.ptr<int>(y);
    std::fill(written + start, written + end, number);
  });
  return count;
}

}  // namespace vistrel
