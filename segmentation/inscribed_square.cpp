// The scale of a region is the side of the largest axis-aligned square inside it; for a target
// side T only min(scale, T) matters, since a region that holds a T x T square is done.
//
// Whole map. One pass of the square dynamic programme: the largest square of one region with
// bottom-right corner p has side 1 + the minimum of the sides at the left, upper and upper-left
// neighbours when all three belong to p's region, else 1.
//
// After a join. When regions a and b merge, a new square must contain pixels of both, and a square
// of side at most c = min(T, floor(sqrt(|a| + |b|)), shorter side of the merged box) that contains
// a pixel of b lies within b's bounding box grown by c - 1, and likewise for a. So the merged side
// is max(side a, side b), or, when that is below c, the largest square the same programme finds
// where the two boxes grown by c - 1 overlap (clipped to the merged box). Small regions cost small
// windows, and no window exceeds the merged region's bounding box.
//
// Searches read a region as its stretches along the rows, made from the graph's runs and
// combined join by join, so a window costs the region's own stretches, not every pixel's label.
// Only a square beyond the known side matters, and each of its rows lies in one stretch at least
// that long: shorter stretches are left out and the window shrinks to the long ones. Each row then
// takes the programme in the form min(side at the upper-left neighbour + 1, members ending here
// along the row, members ending here up the column), in which no pixel of a row waits for
// another.

#include "inscribed_square.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "union_find.h"

namespace vistrel {

namespace {

// windows that add up to more than this many times the map are searched by one scan instead
constexpr int64_t kFullScanShare = 8;

int FloorSqrt(int n) {
  int s = static_cast<int>(std::sqrt(static_cast<double>(n)));
  while (static_cast<int64_t>(s + 1) * (s + 1) <= n) ++s;
  while (static_cast<int64_t>(s) * s > n) --s;
  return s;
}

// The stretches of every current region, from one pass over the graph's runs.
void MakeStretches(RegionGraph& graph, SquareScratch& scratch) {
  const std::vector<int> rootOf = RootsOfAll(graph.parent);
  scratch.runsOf = graph.labels;
  const int cols = graph.labels.cols;
  // all stretches in raster order with their regions first, then shared out by region; the
  // graph's runs of one label join into a stretch while they belong to one region. No more
  // stretches than runs; every run writes a stretch in place, kept when the next run starts
  // another region, so that the pass does not branch on the map's content. Left uninitialised, as
  // the pass writes every entry it keeps (clearing them cost more than the pass at 12 MP)
  struct Made {
    int y, x0, x1;
  };
  const std::unique_ptr<Made[]> made(new Made[graph.runs.size()]);
  const std::unique_ptr<int[]> regionOfMade(new int[graph.runs.size()]);
  Made* out = made.get();
  int* outRegion = regionOfMade.get();
  size_t count = 0;
  const LabelRun* runs = graph.runs.data();
  const int* rootOfLabel = rootOf.data();
  for (int y = 0; y < graph.labels.rows; ++y) {
    const int first = graph.rowStart[y], last = graph.rowStart[y + 1];
    int root = rootOfLabel[runs[first].label];
    int from = 0;
    for (int r = first + 1; r < last; ++r) {
      const int next = rootOfLabel[runs[r].label];
      const int start = runs[r].start;
      out[count] = {y, from, start - 1};
      outRegion[count] = root;
      const bool other = next != root;
      count += other;
      from = other ? start : from;
      root = next;
    }
    out[count] = {y, from, cols - 1};
    outRegion[count] = root;
    ++count;
  }
  // shared out by region, in raster order within each
  const size_t labelCount = graph.regions.size();
  std::vector<int>& start = scratch.poolStart;
  start.assign(labelCount + 1, 0);
  for (size_t k = 0; k < count; ++k) ++start[outRegion[k] + 1];
  for (size_t r = 0; r < labelCount; ++r) start[r + 1] += start[r];
  scratch.pool.resize(count);
  {
    std::vector<int> next(start.begin(), start.end() - 1);
    for (size_t k = 0; k < count; ++k)
      scratch.pool[next[outRegion[k]]++] = {out[k].y, out[k].x0, out[k].x1};
  }
  scratch.own.resize(labelCount);
  for (std::vector<SquareStretch>& list : scratch.own) list.clear();
  scratch.joined.assign(labelCount, 0);
  scratch.stretchPixels.resize(labelCount);
  for (size_t r = 0; r < labelCount; ++r) scratch.stretchPixels[r] = graph.regions[r].size;
}

bool StretchesCurrent(const RegionGraph& graph, const SquareScratch& scratch, int root) {
  return scratch.runsOf.data == graph.labels.data && scratch.runsOf.size == graph.labels.size &&
         scratch.stretchPixels.size() == graph.regions.size() &&
         scratch.stretchPixels[root] == graph.regions[root].size;
}

// A region's stretches, first to one past the last.
struct StretchList {
  const SquareStretch* first;
  const SquareStretch* last;
  size_t size() const { return static_cast<size_t>(last - first); }
};

StretchList StretchesOf(const SquareScratch& scratch, int r) {
  if (scratch.joined[r]) {
    const std::vector<SquareStretch>& list = scratch.own[r];
    return {list.data(), list.data() + list.size()};
  }
  const SquareStretch* pool = scratch.pool.data();
  return {pool + scratch.poolStart[r], pool + scratch.poolStart[r + 1]};
}

StretchList CurrentStretches(RegionGraph& graph, SquareScratch& scratch, int root) {
  if (!StretchesCurrent(graph, scratch, root)) MakeStretches(graph, scratch);
  return StretchesOf(scratch, root);
}

// The stretches of one list and the stretches of rows first .. last of another (that list's from
// "from" to "to"), in row order into out; stretches of one row that now touch become one.
void MergeStretches(const SquareStretch* from, const SquareStretch* to, StretchList gone,
                    std::vector<SquareStretch>& out) {
  out.clear();
  const SquareStretch* k = from;
  const SquareStretch* g = gone.first;
  while (k != to || g != gone.last) {
    const bool takeKept =
        g == gone.last || (k != to && (k->y < g->y || (k->y == g->y && k->x0 < g->x0)));
    const SquareStretch& next = takeKept ? *k++ : *g++;
    if (!out.empty() && out.back().y == next.y && out.back().x1 + 1 == next.x0) {
      out.back().x1 = next.x1;
    } else {
      out.push_back(next);
    }
  }
}

// After a join of child into root, root's stretches become both lists in row order; stretches of
// one row that now touch become one. Only the rows of the shorter list are merged, the rest moves
// (the longer list, when still in the pool, first becomes root's own).
void CombineStretches(const RegionGraph& graph, SquareScratch& scratch, int root, int child) {
  StretchList goneList = StretchesOf(scratch, child);
  std::vector<SquareStretch>& kept = scratch.own[root];
  if (goneList.size() > StretchesOf(scratch, root).size()) {
    // root takes the longer list; its own, the shorter one, stays readable in spare
    goneList = StretchesOf(scratch, root);
    if (scratch.joined[root]) kept.swap(scratch.spare);
    if (scratch.joined[child]) {
      kept.swap(scratch.own[child]);
    } else {
      const StretchList longer = StretchesOf(scratch, child);
      kept.assign(longer.first, longer.last);
    }
  } else if (!scratch.joined[root]) {
    const StretchList longer = StretchesOf(scratch, root);
    kept.assign(longer.first, longer.last);
  }
  scratch.joined[root] = 1;
  scratch.stretchPixels[root] = graph.regions[root].size;
  if (goneList.size() > 0) {
    const auto byRow = [](const SquareStretch& s, int y) { return s.y < y; };
    const auto from = std::lower_bound(kept.begin(), kept.end(), goneList.first->y, byRow);
    const auto to = std::lower_bound(from, kept.end(), (goneList.last - 1)->y + 1, byRow);
    std::vector<SquareStretch>& out = scratch.combined;
    MergeStretches(kept.data() + (from - kept.begin()), kept.data() + (to - kept.begin()), goneList,
                   out);
    // the rows after the merged ones move once, by the change in their number of stretches
    const size_t at = from - kept.begin(), before = to - from, after = out.size();
    if (after > before) {
      const size_t size = kept.size();
      kept.resize(size + (after - before));
      std::move_backward(kept.begin() + at + before, kept.begin() + size, kept.end());
    } else if (after < before) {
      kept.erase(kept.begin() + at + after, kept.begin() + at + before);
    }
    std::copy(out.begin(), out.end(), kept.begin() + at);
  }
  scratch.joined[child] = 1;
  scratch.own[child].clear();
}

// Lanes of the row pass: the window is padded to a multiple of them, so that the pass has no
// remainder to finish one pixel at a time; 16 bytes, or 8 counts when those are wider.
template <typename T>
constexpr int kLanes = sizeof(T) == 1 ? 16 : 8;

// One row of the programme over padded columns: the side at each pixel is the least of the side
// at the upper-left neighbour + 1, the members ending there along the row (alongRow, left clear
// for the next row) and up the column (upColumn, brought up to date here), all capped at top. No
// pixel of a row depends on another, so the compiler turns the lanes into vector code. Returns the
// row's largest side.
template <typename T>
T SquareRow(T* __restrict alongRow, T* __restrict upColumn, const T* __restrict upper,
            T* __restrict current, int padded, T top) {
  T best = 0;
  for (int i = 0; i < padded; ++i) {
    const T along = alongRow[i];
    alongRow[i] = 0;
    const T grown = static_cast<T>(upColumn[i] + 1);
    const T column = along == 0 ? T(0) : (grown < top ? grown : top);
    upColumn[i] = column;
    const T diagonal = static_cast<T>(upper[i - 1] + 1);
    T side = diagonal < along ? diagonal : along;
    side = side < column ? side : column;
    current[i] = side;
    best = best > side ? best : side;
  }
  return best;
}

// Largest square (capped at cap < the largest T) of the region whose stretches are list within
// the window x0..x1, y0..y1, when it has a side of at least least; otherwise some side below
// least. Every row of such a square lies in one stretch at least least long (clipped to the
// window), so only those stretches count: the window shrinks to the columns and rows they
// cover, and rows without one are skipped.
template <typename T>
int SquareSideOfStretches(StretchList list, std::vector<int>& bands, std::vector<T>& rows,
                          std::vector<T>& ramp, int x0, int y0, int x1, int y1, int least,
                          int cap) {
  const SquareStretch* first = std::lower_bound(
      list.first, list.last, y0, [](const SquareStretch& t, int y) { return t.y < y; });
  const auto isLong = [&](const SquareStretch& t) {
    return std::min(t.x1, x1) - std::max(t.x0, x0) + 1 >= least;
  };
  // bands of consecutive rows with a long stretch; a square needs a band of least rows
  bands.clear();
  int lo = x1 + 1, hi = x0 - 1;
  int bandLo = lo, bandHi = hi, bandTop = 0, bandBottom = -2;
  const auto closeBand = [&] {
    if (bandBottom - bandTop + 1 < least) return;
    bands.push_back(bandTop);
    bands.push_back(bandBottom);
    lo = std::min(lo, bandLo);
    hi = std::max(hi, bandHi);
  };
  auto last = first;
  for (; last != list.last && last->y <= y1; ++last) {
    if (!isLong(*last)) continue;
    if (last->y > bandBottom + 1) {
      closeBand();
      bandTop = last->y;
      bandLo = x1 + 1;
      bandHi = x0 - 1;
    }
    bandBottom = last->y;
    bandLo = std::min(bandLo, std::max(last->x0, x0));
    bandHi = std::max(bandHi, std::min(last->x1, x1));
  }
  closeBand();
  if (bands.empty() || hi - lo + 1 < least) return 0;

  const int width = hi - lo + 1;
  constexpr int lanes = kLanes<T>;
  const int padded = (width + lanes - 1) / lanes * lanes;
  // as many leading entries before each row, kept 0, stand for the 0 left of the window; the rows
  // themselves are cleared where they are first used
  const size_t stride = static_cast<size_t>(padded) + lanes;
  if (rows.size() < 4 * stride) rows.resize(4 * stride);
  T* alongRow = rows.data() + lanes;
  T* upColumn = alongRow + stride;
  T* upper = upColumn + stride;
  T* current = upper + stride;
  for (T* row : {alongRow, upColumn, upper, current}) std::fill(row - lanes, row, T(0));
  // members ending at each column of a stretch: 1, 2, 3, ...
  // (held at the largest T: in bytes, where a count beyond the cap means no more than the cap)
  while (static_cast<int>(ramp.size()) < width) {
    ramp.push_back(static_cast<T>(
        std::min<size_t>(ramp.size() + 1, static_cast<size_t>(std::numeric_limits<T>::max()))));
  }
  // the row pass leaves alongRow clear for the next row
  std::fill(alongRow, alongRow + padded, T(0));
  T best = 0;
  auto s = first;
  for (size_t b = 0; b < bands.size(); b += 2) {
    const int bandTop = bands[b], bandBottom = bands[b + 1];
    while (s->y < bandTop) ++s;
    // every row of a band has a long stretch; a band starts from clear columns and sides above
    std::fill(upColumn, upColumn + padded, T(0));
    std::fill(upper, upper + padded, T(0));
    for (int y = bandTop; y <= bandBottom; ++y) {
      for (; s != last && s->y == y; ++s) {
        if (!isLong(*s)) continue;
        const int from = std::max(s->x0, x0), to = std::min(s->x1, x1);
        std::copy(ramp.begin(), ramp.begin() + (to - from + 1), alongRow + (from - lo));
      }
      best = std::max(best,
                      SquareRow(alongRow, upColumn, upper, current, padded, static_cast<T>(cap)));
      if (best >= cap) return cap;
      std::swap(upper, current);
    }
  }
  return best;
}

// The largest square of root within the window, capped at cap, when it exceeds known (with
// known < cap); otherwise known. In bytes, which fill four times the vector lanes of 32-bit
// counts, while cap + 1 fits: the members along a row are then held at 255, and any count at or
// beyond the cap gives the same sides, since the column term never exceeds the cap. Otherwise in
// 16-bit counts unless the window needs more.
int SquareSideInWindow(RegionGraph& graph, SquareScratch& scratch, int root, int known, int x0,
                       int y0, int x1, int y1, int cap) {
  const StretchList list = CurrentStretches(graph, scratch, root);
  int found;
  if (cap < std::numeric_limits<uint8_t>::max()) {
    found = SquareSideOfStretches(list, scratch.bands, scratch.byteRows, scratch.byteRamp, x0, y0,
                                  x1, y1, known + 1, cap);
  } else if (std::max(cap, x1 - x0 + 1) < std::numeric_limits<int16_t>::max()) {
    found = SquareSideOfStretches(list, scratch.bands, scratch.narrowRows, scratch.narrowRamp, x0,
                                  y0, x1, y1, known + 1, cap);
  } else {
    found = SquareSideOfStretches(list, scratch.bands, scratch.wideRows, scratch.wideRamp, x0, y0,
                                  x1, y1, known + 1, cap);
  }
  return std::max(known, found);
}

}  // namespace

std::vector<int> InscribedSquareSides(const cv::Mat& labels, int regionCount, int cap,
                                      const std::vector<int>* regionOf) {
  CV_Assert(labels.type() == CV_32SC1 && labels.isContinuous() && cap >= 1);
  std::vector<int> sides(regionCount, 0);
  const int cols = labels.cols;
  std::vector<int> upperRegion(cols, -1), currentRegion(cols, -1);
  std::vector<int> upper(cols, 0), current(cols, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* row = labels.ptr<int>(y);
    int* own = currentRegion.data();
    if (regionOf) {
      for (int x = 0; x < cols; ++x) own[x] = (*regionOf)[row[x]];
    } else {
      std::copy(row, row + cols, own);
    }
    const int* up = upperRegion.data();
    const int* upSide = upper.data();
    int* side = current.data();
    side[0] = 1;
    for (int x = 1; x < cols; ++x) {
      // on the first row up holds -1, which no region has
      const bool grows = own[x - 1] == own[x] && up[x] == own[x] && up[x - 1] == own[x];
      const int grown = std::min(cap, 1 + std::min({side[x - 1], upSide[x], upSide[x - 1]}));
      side[x] = grows ? grown : 1;
    }
    // one update per run of a region along the row
    for (int start = 0; start < cols;) {
      int end = start + 1;
      int best = side[start];
      while (end < cols && own[end] == own[start]) best = std::max(best, side[end++]);
      int& known = sides[own[start]];
      known = std::max(known, best);
      start = end;
    }
    std::swap(upper, current);
    std::swap(upperRegion, currentRegion);
  }
  return sides;
}

void RefreshSquareSides(RegionGraph& graph, int side, SquareScratch& scratch) {
  std::vector<int> unknown;
  int64_t work = 0;
  for (int r = 0; r < static_cast<int>(graph.regions.size()); ++r) {
    RegionSummary& region = graph.regions[r];
    if (graph.parent[r] != r || region.size == 0) continue;
    // a side known below its cap is the region's true side
    const bool exact =
        region.sideCap >= side || (region.sideCap > 0 && region.side < region.sideCap);
    if (exact) {
      region.side = std::min(region.side, side);
      region.sideCap = side;
    } else {
      unknown.push_back(r);
      work += static_cast<int64_t>(region.x1 - region.x0 + 1) * (region.y1 - region.y0 + 1);
    }
  }
  if (work > kFullScanShare * static_cast<int64_t>(graph.labels.total())) {
    const std::vector<int> regionOf = RootsOfAll(graph.parent);
    const std::vector<int> sides =
        InscribedSquareSides(graph.labels, static_cast<int>(graph.regions.size()), side, &regionOf);
    for (int r : unknown) graph.regions[r].side = sides[r];
  } else {
    for (int r : unknown) {
      RegionSummary& region = graph.regions[r];
      const int cap = std::min({side, FloorSqrt(region.size),
                                std::min(region.x1 - region.x0, region.y1 - region.y0) + 1});
      // the known side is a lower bound, so it settles the region once it reaches the cap
      if (region.side < cap) {
        region.side = SquareSideInWindow(graph, scratch, r, region.side, region.x0, region.y0,
                                         region.x1, region.y1, cap);
      } else {
        region.side = cap;
      }
    }
  }
  for (int r : unknown) graph.regions[r].sideCap = side;
}

int JoinKeepingSquareSide(RegionGraph& graph, int a, int b, int side, SquareScratch& scratch) {
  const RegionSummary& ra = graph.regions[a];
  const RegionSummary& rb = graph.regions[b];
  // no square is wider or taller than the merged bounding box, and a narrower cap shrinks the
  // window or spares the search when the known side already fills the box
  const int boxSide = std::min(std::max(ra.x1, rb.x1) - std::min(ra.x0, rb.x0),
                               std::max(ra.y1, rb.y1) - std::min(ra.y0, rb.y0)) +
                      1;
  const int cap = std::min({side, FloorSqrt(ra.size + rb.size), boxSide});
  const int known = std::max(ra.side, rb.side);
  // a new square holds pixels of both regions, so it lies within both boxes grown by cap - 1
  const int wx0 = std::max(ra.x0, rb.x0) - (cap - 1), wy0 = std::max(ra.y0, rb.y0) - (cap - 1);
  const int wx1 = std::min(ra.x1, rb.x1) + (cap - 1), wy1 = std::min(ra.y1, rb.y1) + (cap - 1);

  // the stretches of both, when current, combine into the joined region's; otherwise the next
  // search that needs them makes them all anew. A region that holds a side x side square is never
  // searched again, as every join it takes part in then knows the side already, so its stretches
  // are left as they are
  const bool stretches =
      known < side && StretchesCurrent(graph, scratch, a) && StretchesCurrent(graph, scratch, b);
  const int root = JoinRegions(graph, a, b);
  if (stretches) CombineStretches(graph, scratch, root, root == a ? b : a);
  RegionSummary& kept = graph.regions[root];
  if (known >= cap) {
    kept.side = std::max(known, cap);
  } else {
    kept.side = SquareSideInWindow(graph, scratch, root, known, std::max(wx0, kept.x0),
                                   std::max(wy0, kept.y0), std::min(wx1, kept.x1),
                                   std::min(wy1, kept.y1), cap);
  }
  kept.sideCap = side;
  return root;
}

}  // namespace vistrel
