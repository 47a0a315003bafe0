#include "region_list.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vistrel {

void ReleaseRegionList(RegionList& list) {
  for (SegPatch* region : list) {
    region->Clear();
    delete region;
  }
  list.clear();
}

RegionListGuard::~RegionListGuard() { ReleaseRegionList(list_); }

namespace {

// Float sums of whole numbers are exact while they stay within 2^24, so below that the sum taken
// one pixel at a time in single precision equals the exact sum.
constexpr int64_t kExactFloatSum = int64_t{1} << 24;

// The pixels (x0, y), (x0 + 1, y), ... of a run, as a forward range, so that a pixel list takes a
// whole run in one append, each point made in place.
class RunPixels {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = cv::Point;
  using difference_type = std::ptrdiff_t;
  using pointer = const cv::Point*;
  using reference = cv::Point;
  RunPixels(int x, int y) : x_(x), y_(y) {}
  cv::Point operator*() const { return cv::Point(x_, y_); }
  RunPixels& operator++() {
    ++x_;
    return *this;
  }
  RunPixels operator++(int) {
    RunPixels before = *this;
    ++x_;
    return before;
  }
  bool operator==(const RunPixels& other) const { return x_ == other.x_ && y_ == other.y_; }
  bool operator!=(const RunPixels& other) const { return !(*this == other); }
  friend difference_type operator-(const RunPixels& a, const RunPixels& b) { return a.x_ - b.x_; }

 private:
  int x_;
  int y_;
};

// The runs of one label along a row: columns x0 .. x1 - 1 of row y.
struct Run {
  int label, y, x0, x1;
};

// A label's pixel count and exact coordinate sums, side by side since every run adds to all three.
struct LabelTotals {
  int64_t sumX = 0;
  int64_t sumY = 0;
  int64_t count = 0;
  int64_t runCount = 0;
};

// Bits of a row, 64 columns a word, column x at bit x % 64 of word x / 64; columns past the row's
// end stay 0.
int WordsPerRow(int cols) { return (cols + 63) / 64; }

// Bit k set where a[k] != b[k], for k < n <= 64: sixteen columns a step where the processor
// compares four labels at once (the four comparisons packed into one mask), then four, then one.
uint64_t DifferenceBits(const int* a, const int* b, int n) {
  uint64_t bits = 0;
  int k = 0;
#if defined(__SSE2__)
  const auto same = [a, b](int at) {
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  for (; k + 16 <= n; k += 16) {
    const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(same(k), same(k + 4)),
                                           _mm_packs_epi32(same(k + 8), same(k + 12)));
    bits |= uint64_t(~_mm_movemask_epi8(packed) & 0xFFFF) << k;
  }
  for (; k + 4 <= n; k += 4) {
    bits |= uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(same(k))) & 0xF) << k;
  }
#endif
  for (; k < n; ++k) bits |= uint64_t{a[k] != b[k]} << k;
  return bits;
}

// Sets the bit of every column that starts a run: the first column, and every column whose label
// differs from the one to its left.
void SetRunStarts(const int* row, int cols, uint64_t* starts) {
  for (int w = 0; w < WordsPerRow(cols); ++w) {
    const int begin = 64 * w;
    const int n = std::min(64, cols - begin);
    if (w > 0) {
      starts[w] = DifferenceBits(row + begin, row + begin - 1, n);
      continue;
    }
    // the first column has none to its left
    uint64_t bits = 1;
    if (n > 1) bits |= DifferenceBits(row + 1, row, n - 1) << 1;
    starts[0] = bits;
  }
}

// Sets the bit of every column where the labels of row and below differ.
void SetDifferences(const int* row, const int* below, int cols, uint64_t* differs) {
  for (int w = 0; w < WordsPerRow(cols); ++w) {
    const int begin = 64 * w;
    differs[w] = DifferenceBits(row + begin, below + begin, std::min(64, cols - begin));
  }
}

// Calls visit(x) for every set bit, in ascending column order.
template <typename Visit>
void ForEachBit(const uint64_t* words, int wordCount, Visit visit) {
  for (int w = 0; w < wordCount; ++w) {
    for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
      visit(64 * w + __builtin_ctzll(bits));
    }
  }
}

// A touching pair of labels.
struct Contact {
  int from, to;
};

// What one pass over a map finds: its runs in raster order, the totals of every label up to the
// largest, and touching pairs of labels, every pair at least once (one way round) and most more
// than once.
struct MapScan {
  std::vector<Run> runs;
  std::vector<LabelTotals> totals;
  std::vector<Contact> touches;
};

// Horizontal neighbours of different labels are the joints between a row's runs; vertically a
// row and the next touch where their labels differ, and along a stretch in which neither row
// starts a run the pair stays the same, so the pair is taken only at the columns where one of
// the two rows starts a run. A negative label is refused.
MapScan ScanMap(const int* labels, int rows, int cols) {
  MapScan scan;
  std::vector<Run>& runs = scan.runs;
  std::vector<LabelTotals>& totals = scan.totals;
  std::vector<Contact>& touches = scan.touches;
  const int words = WordsPerRow(cols);
  // room for a run and two pairs every eight pixels of up to a million, more than photos need,
  // so that the lists seldom move while they grow; larger maps grow them as they go, so as not
  // to hold more memory than they use
  const size_t room = std::min(static_cast<size_t>(rows) * cols, size_t{1} << 20) / 8;
  runs.reserve(room);
  touches.reserve(2 * room);
  std::vector<uint64_t> starts(words), startsBelow(words), differs(words);
  SetRunStarts(labels, cols, starts.data());
  for (int y = 0; y < rows; ++y) {
    const int* row = labels + static_cast<size_t>(y) * cols;
    int x0 = 0;
    int label = row[0];
    const auto endRun = [&](int x1) {
      // every pixel lies in a run of its label, so the labels are checked here, a run at a time
      if (static_cast<size_t>(label) >= totals.size()) {
        CV_Assert(label >= 0);
        totals.resize(static_cast<size_t>(label) + 1);
      }
      runs.push_back({label, y, x0, x1});
      LabelTotals& total = totals[label];
      const int64_t n = x1 - x0;
      total.count += n;
      ++total.runCount;
      total.sumX += (int64_t{x0} + x1 - 1) * n / 2;
      total.sumY += int64_t{y} * n;
    };
    starts[0] &= ~uint64_t{1};
    ForEachBit(starts.data(), words, [&](int x) {
      endRun(x);
      touches.push_back({label, row[x]});
      label = row[x];
      x0 = x;
    });
    endRun(cols);
    if (y + 1 == rows) break;
    const int* below = row + cols;
    SetRunStarts(below, cols, startsBelow.data());
    SetDifferences(row, below, cols, differs.data());
    // the first column starts a run in both rows: the bit taken off above is put back here
    for (int w = 0; w < words; ++w) differs[w] &= starts[w] | startsBelow[w] | (w == 0);
    ForEachBit(differs.data(), words, [&](int x) { touches.push_back({row[x], below[x]}); });
    std::swap(starts, startsBelow);
  }
  return scan;
}

// Sets the centroid of every region to the mean column and row of its pixels, each sum added in
// raster order in single precision. Where the exact sum stays within 2^24 it is the float sum;
// the other regions have their additions done pixel after pixel, along the runs, the column and
// the row sums in one loop so that their two chains of dependent additions overlap.
void SetCentroids(const std::vector<Run>& runs, const std::vector<SegPatch*>& regionOf,
                  const std::vector<LabelTotals>& totals) {
  const size_t labelCount = regionOf.size();
  // 0: the exact sums are the float sums; 1: they pass 2^24, but the running sums have not yet;
  // 2: the float additions are under way
  std::vector<unsigned char> rounds(labelCount, 0);
  bool anyRounds = false;
  for (size_t label = 0; label < labelCount; ++label) {
    SegPatch* region = regionOf[label];
    if (region == nullptr) continue;
    const LabelTotals& total = totals[label];
    if (total.sumX <= kExactFloatSum && total.sumY <= kExactFloatSum) {
      const float size = static_cast<float>(region->Size());
      region->centroidX = static_cast<float>(total.sumX) / size;
      region->centroidY = static_cast<float>(total.sumY) / size;
    } else {
      rounds[label] = 1;
      anyRounds = true;
    }
  }
  if (!anyRounds) return;
  // until a region's running sums pass 2^24 the float additions are exact: whole runs are added
  // as whole numbers, the float sums start from there
  std::vector<int64_t> exactX(labelCount, 0);
  std::vector<int64_t> exactY(labelCount, 0);
  std::vector<float> floatX(labelCount, 0.0f);
  std::vector<float> floatY(labelCount, 0.0f);
  for (const Run& run : runs) {
    if (!rounds[run.label]) continue;
    if (rounds[run.label] == 1) {
      const int64_t n = run.x1 - run.x0;
      const int64_t runX = exactX[run.label] + (int64_t{run.x0} + run.x1 - 1) * n / 2;
      const int64_t runY = exactY[run.label] + int64_t{run.y} * n;
      if (runX <= kExactFloatSum && runY <= kExactFloatSum) {
        exactX[run.label] = runX;
        exactY[run.label] = runY;
        continue;
      }
      rounds[run.label] = 2;
      floatX[run.label] = static_cast<float>(exactX[run.label]);
      floatY[run.label] = static_cast<float>(exactY[run.label]);
    }
    float sx = floatX[run.label];
    float sy = floatY[run.label];
    const float y = static_cast<float>(run.y);
    for (int x = run.x0; x < run.x1; ++x) {
      sx += static_cast<float>(x);
      sy += y;
    }
    floatX[run.label] = sx;
    floatY[run.label] = sy;
  }
  for (size_t label = 0; label < labelCount; ++label) {
    if (!rounds[label]) continue;
    SegPatch* region = regionOf[label];
    const float size = static_cast<float>(region->Size());
    region->centroidX = floatX[label] / size;
    region->centroidY = floatY[label] / size;
  }
}

// Up to this many labels the touching pairs are kept as a bit matrix, a row of bits per label
// (at most 512 KB); beyond it they are grouped by a counting sort.
constexpr size_t kMatrixLabels = 2048;

// Hands every region the labels that share a 4-neighbour edge with it, as its CalBoardList would
// record them, from the touching pairs of the map. regionOf holds the region of every label some
// pixel carries.
void SetBoardListsFromMatrix(const std::vector<Contact>& touches,
                             const std::vector<SegPatch*>& regionOf) {
  const size_t labelCount = regionOf.size();
  const size_t words = (labelCount + 63) / 64;
  std::vector<uint64_t> matrix(labelCount * words, 0);
  for (const Contact& c : touches) {
    const size_t a = static_cast<size_t>(c.from);
    const size_t b = static_cast<size_t>(c.to);
    matrix[a * words + b / 64] |= uint64_t{1} << (b % 64);
    matrix[b * words + a / 64] |= uint64_t{1} << (a % 64);
  }
  std::vector<int> touching;
  touching.reserve(labelCount);
  for (size_t label = 0; label < labelCount; ++label) {
    if (regionOf[label] == nullptr) continue;
    touching.clear();
    ForEachBit(matrix.data() + label * words, static_cast<int>(words),
               [&touching](int other) { touching.push_back(other); });
    regionOf[label]->SetBoardList(std::vector<int>(touching.begin(), touching.end()));
  }
}

// The same from the pairs grouped by the label they start from (counting sort), each group then
// without repeats; a pair met again while it is still among the recently met ones (a table of
// the last pair per slot) is not grouped twice.
void SetBoardListsFromGroups(const std::vector<Contact>& touches,
                             const std::vector<SegPatch*>& regionOf) {
  constexpr int kRecentBits = 10;
  std::vector<uint64_t> recent(size_t{1} << kRecentBits, ~uint64_t{0});
  std::vector<Contact> contacts;
  for (const Contact& c : touches) {
    const uint64_t key = uint64_t{static_cast<uint32_t>(std::min(c.from, c.to))} << 32 |
                         static_cast<uint32_t>(std::max(c.from, c.to));
    uint64_t& slot = recent[(key * 0x9E3779B97F4A7C15u) >> (64 - kRecentBits)];
    if (slot == key) continue;
    slot = key;
    contacts.push_back({c.from, c.to});
    contacts.push_back({c.to, c.from});
  }
  const size_t labelCount = regionOf.size();
  std::vector<size_t> start(labelCount + 1, 0);
  for (const Contact& c : contacts) ++start[static_cast<size_t>(c.from) + 1];
  for (size_t label = 0; label < labelCount; ++label) start[label + 1] += start[label];
  std::vector<int> to(contacts.size());
  {
    std::vector<size_t> next(start.begin(), start.end() - 1);
    for (const Contact& c : contacts) to[next[c.from]++] = c.to;
  }
  std::vector<int> seenBy(labelCount, -1);
  std::vector<int> touching;
  for (size_t label = 0; label < labelCount; ++label) {
    if (regionOf[label] == nullptr) continue;
    touching.clear();
    for (size_t e = start[label]; e < start[label + 1]; ++e) {
      const int other = to[e];
      if (seenBy[other] == static_cast<int>(label)) continue;
      seenBy[other] = static_cast<int>(label);
      touching.push_back(other);
    }
    std::sort(touching.begin(), touching.end());
    regionOf[label]->SetBoardList(std::vector<int>(touching.begin(), touching.end()));
  }
}

}  // namespace

void BuildRegionList(RegionList& list, cv::Mat& labelMap) {
  CV_Assert(labelMap.type() == CV_32SC1 && labelMap.isContinuous());
  ReleaseRegionList(list);
  const int rows = labelMap.rows;
  const int cols = labelMap.cols;
  int* labels = labelMap.ptr<int>();
  const size_t pixelCount = static_cast<size_t>(rows) * cols;
  if (pixelCount == 0) return;

  // the row runs of the map once, with every label's pixel count and exact coordinate sums;
  // boundaries come from the library's labels, before the map is rewritten
  MapScan scan = ScanMap(labels, rows, cols);
  const std::vector<Run>& runs = scan.runs;
  const std::vector<LabelTotals>& totals = scan.totals;
  const size_t labelCount = totals.size();

  // a region for every label some pixel carries, in label order (labels no pixel carries get
  // none: they would be dropped anyway); until the map is rewritten, index is the label
  std::vector<int> position(labelCount, -1);
  size_t used = 0;
  for (const LabelTotals& total : totals) used += total.count > 0;
  list.reserve(used);
  std::vector<SegPatch*> regionOf(labelCount, nullptr);
  for (size_t label = 0; label < labelCount; ++label) {
    if (totals[label].count == 0) continue;
    SegPatch* region = new SegPatch();
    list.push_back(region);
    region->index = static_cast<int>(label);
    region->Clear();
    region->pixels.reserve(static_cast<size_t>(totals[label].count));
    regionOf[label] = region;
    position[label] = static_cast<int>(list.size()) - 1;
  }

  // the neighbour lists first, so that the touching pairs are let go before the pixel lists
  // take their memory
  if (labelCount <= kMatrixLabels) {
    SetBoardListsFromMatrix(scan.touches, regionOf);
  } else {
    SetBoardListsFromGroups(scan.touches, regionOf);
  }
  std::vector<Contact>().swap(scan.touches);

  // the runs grouped by label, each label's in raster order (counting sort), so that every
  // pixel list is written in one stretch
  {
    std::vector<size_t> runsFrom(labelCount + 1, 0);
    for (size_t label = 0; label < labelCount; ++label) {
      runsFrom[label + 1] = runsFrom[label] + static_cast<size_t>(totals[label].runCount);
    }
    std::vector<Run> byLabel(runs.size());
    {
      std::vector<size_t> next(runsFrom.begin(), runsFrom.end() - 1);
      for (const Run& run : runs) byLabel[next[run.label]++] = run;
    }
    for (size_t label = 0; label < labelCount; ++label) {
      if (regionOf[label] == nullptr) continue;
      std::vector<cv::Point>& pixels = regionOf[label]->pixels;
      for (size_t r = runsFrom[label]; r < runsFrom[label + 1]; ++r) {
        const Run& run = byLabel[r];
        pixels.insert(pixels.end(), RunPixels(run.x0, run.y), RunPixels(run.x1, run.y));
      }
    }
  }
  SetCentroids(runs, regionOf, totals);

  // every pixel gets its region's position; with no unused label that is its own label already
  if (used != labelCount) {
    for (size_t p = 0; p < pixelCount; ++p) labels[p] = position[labels[p]];
  }
  for (size_t k = 0; k < list.size(); ++k) list[k]->index = static_cast<int>(k);
}

}  // namespace vistrel
