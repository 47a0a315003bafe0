#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// A stretch of border between a region and one adjacent region: the label on the other side, the
// number of 4-adjacent pixel pairs across it and the sum of their colour gradients (mean of the two
// pixels').
struct Border {
  int label = 0;
  int length = 0;
  double gradientSum = 0.0;
};

// One region of a RegionGraph: pixel count, L*a*b* sums, sums of a second image's channels (zero
// without one), bounding box (inclusive), square side and the borders to adjacent regions. side is
// the side of the largest square of the region's pixels capped at sideCap, exactly; sideCap 0 means
// side is only a lower bound. The border list (BordersOf) lies in the graph's pool: borderCount
// entries from firstBorder, with room for borderRoom there. It may name labels merged away since it
// was last tidied; tidyLength is its length then.
struct RegionSummary {
  int size = 0;
  int64_t labSum[3] = {0, 0, 0};
  int64_t colourSum[3] = {0, 0, 0};
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  int side = 0;
  int sideCap = 0;
  size_t firstBorder = 0;
  size_t borderCount = 0;
  size_t borderRoom = 0;
  size_t tidyLength = 0;
};

// The regions of a label map in a form that several merges can run on in turn without rescanning
// the map: a union-find over the map's labels, whose roots are the current regions. Only
// 4-adjacent regions are ever joined, so regions stay 4-connected, and every region is a union of
// the regions it had before, so merges run one after the other give nested segmentations.
// A stretch of one row of a label map whose pixels carry one label: its first column and the label.
struct LabelRun {
  int start = 0;
  int label = 0;
};

// A stretch of a RegionGraph's border pool: room entries from first.
struct BorderStretch {
  size_t first = 0;
  size_t room = 0;
};

struct RegionGraph {
  cv::Mat labels;  // the map it was built from (CV_32SC1, continuous), shared, never rewritten
  // the map as maximal runs of equal labels, row y's being runs[rowStart[y]] ..
  // runs[rowStart[y + 1] - 1] (rows + 1 entries in rowStart), each ending where the next starts
  // or at the row's end
  std::vector<LabelRun> runs;
  std::vector<int> rowStart;
  std::vector<int> parent;
  std::vector<RegionSummary> regions;  // per label; current for roots
  // every region's border list in one block (a list per region, apart from the rest of the
  // graph, would take an allocation per region and another at every join); a join that outgrows
  // a list's room moves it to a spare stretch of the pool or to its end, and the pool is packed
  // again once most of it lies unused
  std::vector<Border> borderPool;
  size_t borderRoomInUse = 0;  // the room of the current regions' lists
  // stretches of the pool no list holds, by the floor of the base-2 logarithm of their room
  std::vector<std::vector<BorderStretch>> spareBorders;
  int alive = 0;  // number of current regions
  // every border's gradient sum, and every sum of borders that joins add up, is the same in any
  // order of its terms: they are 0 or multiples of 2^-28, and all borders' sums together stay
  // below 2^25. Border lists are then combined in the order that costs least.
  bool sumsExact = false;
  std::vector<int> slotOfLabel;  // scratch of TidyNeighbours, -1 per label between calls
};

// A region's border list as a range of the graph's pool: valid until the graph's next join.
struct BorderList {
  const Border* first = nullptr;
  size_t count = 0;
  const Border* begin() const { return first; }
  const Border* end() const { return first + count; }
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const Border& front() const { return first[0]; }
  const Border& back() const { return first[count - 1]; }
  const Border& operator[](size_t k) const { return first[k]; }
};

inline BorderList BordersOf(const RegionGraph& graph, int id) {
  const RegionSummary& region = graph.regions[id];
  return {graph.borderPool.data() + region.firstBorder, region.borderCount};
}

// Builds the graph of a label map.
// labels: CV_32SC1, continuous, at least one pixel, labels >= 0 (a label no pixel carries is
//   ignored), every region 4-connected; shared by the graph, not copied.
// lab: the image in OpenCV's 8-bit CIE L*a*b* encoding (CV_8UC3, L scaled to 0..255, a and b
//   offset by 128), same size.
// gradient: empty, or the colour gradient of lab (CV_32FC1, Delta E, as ColourGradient gives); it
//   weighs the borders between regions. Without it every border has gradient 0.
// colours: empty, or an image (CV_8UC3, same size, e.g. the photo in blue, green and red) whose
//   channel sums the regions carry in colourSum.
RegionGraph BuildRegionGraph(const cv::Mat& labels, const cv::Mat& lab,
                             const cv::Mat& gradient = cv::Mat(),
                             const cv::Mat& colours = cv::Mat());

// Joins the current regions a and b (roots, a != b); the larger one (the smaller label on equal
// sizes) survives and its label is returned. Sizes, sums, boxes and borders add up; the square
// side becomes the larger of the two, a lower bound (sideCap 0) that the scale merge refines.
int JoinRegions(RegionGraph& graph, int a, int b);

// Points every border of region id (a root) at the current region on its other side, adds up the
// borders that now lead to the same region and drops those that lead back to id.
void TidyNeighbours(RegionGraph& graph, int id);

// Mean L*a*b* of a region, in the 8-bit encoding of its sums.
struct MeanColour {
  double lab[3];
};

inline MeanColour MeanOf(const RegionSummary& region) {
  const double size = region.size;
  return {{region.labSum[0] / size, region.labSum[1] / size, region.labSum[2] / size}};
}

// Squared CIE 1976 colour difference of two mean colours: L is stored as L * 255 / 100, a and b
// with an offset that cancels out.
inline double MeanDistanceSquared(const MeanColour& x, const MeanColour& y) {
  const double dl = (x.lab[0] - y.lab[0]) * (100.0 / 255.0);
  const double da = x.lab[1] - y.lab[1];
  const double db = x.lab[2] - y.lab[2];
  return dl * dl + da * da + db * db;
}

// Squared CIE 1976 colour difference of the mean colours of two regions.
inline double ColourDistanceSquared(const RegionSummary& a, const RegionSummary& b) {
  return MeanDistanceSquared(MeanOf(a), MeanOf(b));
}

// Writes the graph's current regions to out (allocated to the map's size, CV_32SC1, continuous)
// with labels 0 .. m - 1 in raster order of their first pixels; returns m. out may be the map the
// graph was built from: the graph writes from its runs, not from the map.
int WriteLabels(RegionGraph& graph, cv::Mat& out);

}  // namespace vistrel
