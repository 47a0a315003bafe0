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

// The runs of equal labels of a map in raster order; the runs of row y are runs[rowStart[y]] to
// runs[rowStart[y + 1] - 1]. Also the largest and smallest label, taken a run at a time.
struct MapRuns {
  std::vector<Run> runs;
  std::vector<size_t> rowStart;
  int largest = 0;
  int smallest = 0;
};

// The first column from x on whose label is not `label`, or cols: four columns at a time where
// the processor compares four labels in one step.
int RunEnd(const int* row, int x, int cols, int label) {
#if defined(__SSE2__)
  const __m128i same = _mm_set1_epi32(label);
  for (; x + 4 <= cols; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const int equal = _mm_movemask_epi8(_mm_cmpeq_epi32(four, same));
    if (equal != 0xFFFF) return x + __builtin_ctz(~equal) / 4;
  }
#endif
  while (x < cols && row[x] == label) ++x;
  return x;
}

MapRuns FindRuns(const int* labels, int rows, int cols) {
  MapRuns found;
  found.rowStart.resize(static_cast<size_t>(rows) + 1);
  for (int y = 0; y < rows; ++y) {
    found.rowStart[y] = found.runs.size();
    const int* row = labels + static_cast<size_t>(y) * cols;
    for (int x0 = 0; x0 < cols;) {
      const int label = row[x0];
      const int x1 = RunEnd(row, x0 + 1, cols, label);
      found.runs.push_back({label, y, x0, x1});
      found.largest = std::max(found.largest, label);
      found.smallest = std::min(found.smallest, label);
      x0 = x1;
    }
  }
  found.rowStart[rows] = found.runs.size();
  return found;
}

// Sets the centroid of every region to the mean column and row of its pixels, each sum added in
// raster order in single precision. Where the exact sum stays within 2^24 it is the float sum;
// the other regions have their additions done pixel after pixel, along the runs, the column and
// the row sums in one loop so that their two chains of dependent additions overlap.
void SetCentroids(const MapRuns& map, const std::vector<SegPatch*>& regionOf,
                  const std::vector<int64_t>& sumX, const std::vector<int64_t>& sumY) {
  const size_t labelCount = regionOf.size();
  // 0: the exact sums are the float sums; 1: they pass 2^24, but the running sums have not yet;
  // 2: the float additions are under way
  std::vector<unsigned char> rounds(labelCount, 0);
  bool anyRounds = false;
  for (size_t label = 0; label < labelCount; ++label) {
    SegPatch* region = regionOf[label];
    if (region == nullptr) continue;
    if (sumX[label] <= kExactFloatSum && sumY[label] <= kExactFloatSum) {
      const float size = static_cast<float>(region->Size());
      region->centroidX = static_cast<float>(sumX[label]) / size;
      region->centroidY = static_cast<float>(sumY[label]) / size;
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
  for (const Run& run : map.runs) {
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

// Hands every region the labels that share a 4-neighbour edge with it, as its CalBoardList would
// record them, found for all regions of the map from its runs instead of one walk over each
// region's pixels: horizontal neighbours of different labels are the joints between a row's
// runs, vertical ones the overlaps of a row's runs with the next row's runs that differ in label.
// regionOf holds the region of every label some pixel carries.
void SetBoardLists(const MapRuns& map, const std::vector<SegPatch*>& regionOf) {
  // every touching pair, both ways round; a pair met again while it is still among the recently
  // met ones (a table of the last pair per slot) is not listed twice
  struct Contact {
    int from, to;
  };
  std::vector<Contact> contacts;
  constexpr int kRecentBits = 10;
  std::vector<uint64_t> recent(size_t{1} << kRecentBits, ~uint64_t{0});
  const auto touch = [&contacts, &recent](int a, int b) {
    const uint64_t key = uint64_t{static_cast<uint32_t>(std::min(a, b))} << 32 |
                         static_cast<uint32_t>(std::max(a, b));
    uint64_t& slot = recent[(key * 0x9E3779B97F4A7C15u) >> (64 - kRecentBits)];
    if (slot == key) return;
    slot = key;
    contacts.push_back({a, b});
    contacts.push_back({b, a});
  };
  const std::vector<Run>& runs = map.runs;
  for (size_t k = 1; k < runs.size(); ++k) {
    if (runs[k].y == runs[k - 1].y) touch(runs[k - 1].label, runs[k].label);
  }
  for (size_t y = 0; y + 2 < map.rowStart.size(); ++y) {
    // the runs of the two rows side by side: each step moves past the run that ends first
    size_t a = map.rowStart[y];
    size_t b = map.rowStart[y + 1];
    const size_t aEnd = b;
    const size_t bEnd = map.rowStart[y + 2];
    while (a < aEnd && b < bEnd) {
      const Run& above = runs[a];
      const Run& below = runs[b];
      if (above.label != below.label) touch(above.label, below.label);
      if (above.x1 <= below.x1) ++a;
      if (below.x1 <= above.x1) ++b;
    }
  }

  // grouped by the label they start from (counting sort), then each group without repeats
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
  for (size_t label = 0; label < labelCount; ++label) {
    if (regionOf[label] == nullptr) continue;
    std::vector<int> touching;
    for (size_t e = start[label]; e < start[label + 1]; ++e) {
      const int other = to[e];
      if (seenBy[other] == static_cast<int>(label)) continue;
      seenBy[other] = static_cast<int>(label);
      touching.push_back(other);
    }
    std::sort(touching.begin(), touching.end());
    regionOf[label]->SetBoardList(std::move(touching));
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

  // the row runs of the map once, with every label's pixel count and exact coordinate sums
  const MapRuns map = FindRuns(labels, rows, cols);
  CV_Assert(map.smallest >= 0);
  const size_t labelCount = static_cast<size_t>(map.largest) + 1;
  std::vector<int> counts(labelCount, 0);
  std::vector<int64_t> sumX(labelCount, 0);
  std::vector<int64_t> sumY(labelCount, 0);
  for (const Run& run : map.runs) {
    const int64_t n = run.x1 - run.x0;
    counts[run.label] += static_cast<int>(n);
    sumX[run.label] += (int64_t{run.x0} + run.x1 - 1) * n / 2;
    sumY[run.label] += int64_t{run.y} * n;
  }

  // a region for every label some pixel carries, in label order (labels no pixel carries get
  // none: they would be dropped anyway); until the map is rewritten, index is the label
  std::vector<int> position(labelCount, -1);
  size_t used = 0;
  for (int count : counts) used += count > 0;
  list.reserve(used);
  std::vector<SegPatch*> regionOf(labelCount, nullptr);
  for (size_t label = 0; label < labelCount; ++label) {
    if (counts[label] == 0) continue;
    SegPatch* region = new SegPatch();
    list.push_back(region);
    region->index = static_cast<int>(label);
    region->Clear();
    region->pixels.reserve(static_cast<size_t>(counts[label]));
    regionOf[label] = region;
    position[label] = static_cast<int>(list.size()) - 1;
  }

  // pixel lists in raster order, a run at a time
  for (const Run& run : map.runs) {
    std::vector<cv::Point>& pixels = regionOf[run.label]->pixels;
    pixels.insert(pixels.end(), RunPixels(run.x0, run.y), RunPixels(run.x1, run.y));
  }
  SetCentroids(map, regionOf, sumX, sumY);

  // boundaries come from the library's labels, before the map is rewritten
  SetBoardLists(map, regionOf);

  // every pixel gets its region's position; with no unused label that is its own label already
  if (used != labelCount) {
    for (size_t p = 0; p < pixelCount; ++p) labels[p] = position[labels[p]];
  }
  for (size_t k = 0; k < list.size(); ++k) list[k]->index = static_cast<int>(k);
}

}  // namespace vistrel
