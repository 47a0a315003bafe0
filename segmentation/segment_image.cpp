// Segmentation of one image at nested scales.
//
// Stages:
//   1. to CIE L*a*b* (8-bit encoding), so that colour differences are perceptual;
//   2. over-segmentation by a marker-driven watershed of the colour gradient, borders on the
//      colour edges (over_segment.cpp); markerWindow is the side of the window in which a pixel
//      must hold the smallest gradient to seed a region. Photos larger than 640 x 480 get a
//      window wider in proportion to their side, so their finest regions cover about the same
//      share of the picture as on a smaller photo: a 12-megapixel photo otherwise yields tens of
//      thousands of regions, and the cue stage's all-pairs work grows with their square;
//   3. flat areas: adjacent regions whose mean colours differ by less than flatLevel Delta E are
//      joined, most similar first (merge_regions.cpp). Joining whole regions by their means,
//      rather than seeding one marker from every pixel of low gradient, keeps a weak but real
//      edge from being bridged at its single weakest point;
//   4. for each scale s in turn, the regions that cannot hold a scales[s] x scales[s] square or
//      have fewer than areas[s] pixels are merged, smallest first: at the finest scale into the
//      neighbour of least mean-colour difference plus mean border gradient (merge_regions.cpp),
//      so that they cross weak borders rather than strong ones; at the coarser scales into the
//      neighbour that the same-side model (a forest of boosted trees compiled in from
//      model/same_side.model) finds most probably on the region's side of the object's outline,
//      judged from features of the pair that follow every join (pair_features.cpp,
//      side_merges.cpp). Colour and gradient alone cannot see the side: the neighbour on the
//      region's own side is often the farther in colour. Each scale starts from the regions of
//      the one before, so coarser regions are unions of finer ones.
//   5. at every scale coarser than the one before, borders are dissolved too, most probably
//      within one side first, while the model's probability stays above a level and the
//      border's strength below a cap of 1.5 x (s + 1) x flatLevel Delta E (side_merges.cpp). A
//      border's strength is its mean colour gradient, or half the difference of the two mean
//      colours when that is larger. Stage 4 only enlarges regions that are too small, so a wide
//      surface of gentle shading (sand, sky, a wall in changing light) would otherwise stay cut
//      into pieces that each hold the square, and the pieces would compete as separate regions.
//      The finest scale keeps every border, so its regions still follow the object's outline.
// The colour gradient of stage 2 is computed once and also weighs the borders of stages 4 and 5.
// Each scale's labels are numbered in raster order of the regions' first pixels; the segment
// image paints every region with its mean blue, green and red, rounded.

#include "vistrel/segment_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "lab_colour.h"
#include "merge_regions.h"
#include "over_segment.h"
#include "pair_features.h"
#include "same_side_model.h"
#include "side_merges.h"
#include "union_find.h"

namespace vistrel {

namespace {

void PrepareOutput(cv::Mat& m, const cv::Size& size, int type) {
  if (!m.isContinuous()) m.release();
  m.create(size, type);
}

bool Overlaps(const cv::Mat& a, const cv::Mat& b) {
  return a.data && b.data && a.datastart < b.dataend && b.datastart < a.dataend;
}

// A scale's regions as its outputs need them: the current region of every label, and each
// region's mean colour (rounded half up; blue, green, red and a zero byte), read when the scale's
// merges are done, since later scales add to the sums.
struct ScaleRegions {
  std::vector<int> rootOf;
  std::vector<uint32_t> colourOf;  // per current region
};

ScaleRegions CurrentRegions(RegionGraph& graph) {
  ScaleRegions scale;
  scale.rootOf = RootsOfAll(graph.parent);
  scale.colourOf.assign(scale.rootOf.size(), 0);
  for (size_t r = 0; r < scale.rootOf.size(); ++r) {
    const RegionSummary& region = graph.regions[r];
    if (scale.rootOf[r] != static_cast<int>(r) || region.size == 0) continue;
    uchar colour[4] = {0, 0, 0, 0};
    // all terms are non-negative
    for (int k = 0; k < 3; ++k) {
      colour[k] = static_cast<uchar>((2 * region.colourSum[k] + region.size) /
                                     (2 * static_cast<int64_t>(region.size)));
    }
    std::memcpy(&scale.colourOf[r], colour, 4);
  }
  return scale;
}

// Sixteen bytes of a painted row: five pixels of one colour and the first byte of a sixth.
struct FivePixels {
  uchar bytes[16];
};

// The numbering and colours of one scale's outputs as they are written.
struct ScaleWriter {
  const ScaleRegions* regions = nullptr;
  std::vector<int> number;        // per current region, its label in the output, or -1
  std::vector<int> numberOf;      // per label of the map, its region's label in the output
  std::vector<FivePixels> paint;  // per output label, its colour five times
  int count = 0;
  int* labels = nullptr;
  uchar* painted = nullptr;
};

// The label that label's region takes in a scale's outputs, numbered when first met.
inline int RunNumber(ScaleWriter& w, int label) {
  const int root = w.regions->rootOf[label];
  int& number = w.number[root];
  if (number < 0) {
    number = w.count++;
    const uint32_t colour = w.regions->colourOf[root];
    FivePixels five;
    for (int k = 0; k < 5; ++k) std::memcpy(five.bytes + 3 * k, &colour, 3);
    five.bytes[15] = five.bytes[0];
    w.paint.push_back(five);
  }
  return number;
}

// Pixels begin .. end - 1 (indices into the continuous outputs) of one region: its label into
// the map and its colour into the segment image, exactly.
inline void WriteRunExactly(ScaleWriter& w, int number, size_t begin, size_t end) {
  std::fill(w.labels + begin, w.labels + end, number);
  uchar* out = w.painted + 3 * begin;
  for (size_t k = 0; k < end - begin; ++k) std::memcpy(out + 3 * k, w.paint[number].bytes, 3);
}

// The same, 4 labels and 5 pixels a store: short runs are the most common, so the first
// kShortRun pixels take a fixed number of stores. Up to 10 pixels past end may be written, which
// the runs after this one overwrite.
constexpr size_t kShortRun = 8;

inline void WriteRunAhead(ScaleWriter& w, int number, size_t begin, size_t count) {
  int* to = w.labels + begin;
  uchar* out = w.painted + 3 * begin;
  const int four[4] = {number, number, number, number};
  const FivePixels& five = w.paint[number];
  std::memcpy(to, four, 16);
  std::memcpy(to + 4, four, 16);
  std::memcpy(out, five.bytes, 16);
  std::memcpy(out + 15, five.bytes, 16);
  for (size_t k = 8; k < count; k += 4) std::memcpy(to + k, four, 16);
  for (size_t k = 10; k < count; k += 5) std::memcpy(out + 3 * k, five.bytes, 16);
}

// Writes every scale's label map (labels 0 .. m - 1 in raster order of the regions' first
// pixels) and segment image (each region painted with its mean colour) in one walk over the
// map's runs.
void WriteScales(const RegionGraph& graph, const std::vector<ScaleRegions>& scales,
                 cv::Mat* labelMaps, cv::Mat* segmentImages) {
  const int rows = graph.labels.rows;
  const int cols = graph.labels.cols;
  const size_t total = graph.labels.total();
  std::vector<ScaleWriter> writers(scales.size());
  for (size_t s = 0; s < scales.size(); ++s) {
    PrepareOutput(labelMaps[s], graph.labels.size(), CV_32SC1);
    PrepareOutput(segmentImages[s], graph.labels.size(), CV_8UC3);
    ScaleWriter& w = writers[s];
    w.regions = &scales[s];
    w.number.assign(scales[s].rootOf.size(), -1);
    w.paint.reserve(scales[s].rootOf.size());
    w.labels = labelMaps[s].ptr<int>();
    w.painted = segmentImages[s].ptr<uchar>();
  }
  const LabelRun* runs = graph.runs.data();
  // the map's labels in raster order of their first pixels; a region's first pixel is that of
  // the first of its labels in this order, so numbering the labels' regions in it numbers the
  // regions in raster order, and the walk below looks a run's number up directly
  std::vector<int> firstMet;
  {
    std::vector<char> met(graph.parent.size(), 0);
    for (const LabelRun& run : graph.runs) {
      if (!met[run.label]) {
        met[run.label] = 1;
        firstMet.push_back(run.label);
      }
    }
  }
  for (ScaleWriter& w : writers) {
    w.numberOf.assign(graph.parent.size(), 0);
    for (const int label : firstMet) w.numberOf[label] = RunNumber(w, label);
  }
  for (int y = 0; y < rows; ++y) {
    const int last = graph.rowStart[y + 1];
    const size_t rowBegin = static_cast<size_t>(y) * cols;
    for (int i = graph.rowStart[y]; i < last; ++i) {
      const size_t begin = rowBegin + runs[i].start;
      const size_t end = rowBegin + (i + 1 < last ? runs[i + 1].start : cols);
      const int label = runs[i].label;
      // a run's length is the same at every scale, so it is looked at once
      if (end + 11 > total) {
        for (ScaleWriter& w : writers) WriteRunExactly(w, w.numberOf[label], begin, end);
      } else if (end - begin <= kShortRun) {
        for (ScaleWriter& w : writers) WriteRunAhead(w, w.numberOf[label], begin, kShortRun);
      } else {
        for (ScaleWriter& w : writers) WriteRunAhead(w, w.numberOf[label], begin, end - begin);
      }
    }
  }
}
}  // namespace

int MarkerWindowForSize(cv::Size size, int markerWindow) {
  const double factor = std::sqrt(static_cast<double>(size.area()) / (640.0 * 480.0));
  if (factor <= 1.0) return markerWindow;
  return static_cast<int>(markerWindow * factor) | 1;
}

void SegmentImage(const cv::Mat& image, cv::Mat* labelMaps, cv::Mat* segmentImages,
                  const int* areas, const int* scales, int scaleCount, int markerWindow,
                  float flatLevel) {
  CV_Assert(image.type() == CV_8UC3 && !image.empty());
  CV_Assert(scaleCount >= 0 &&
            (scaleCount == 0 || (labelMaps && segmentImages && areas && scales)));

  // The L*a*b* image and the gradient are dead once the graph is built, before any output is
  // written, so at 12 MP they live in the first scale's segment image (same size and type) and
  // label map (as many bytes) instead of in memory of their own, fresh pages that would be
  // faulted in and cleared for them alone.
  cv::Mat lab, gradient;
  if (scaleCount > 0) {
    for (int s = 0; s < scaleCount; ++s) {
      // an output that shares memory with the photo gets its own: the photo is read to the end
      if (Overlaps(labelMaps[s], image)) labelMaps[s].release();
      if (Overlaps(segmentImages[s], image)) segmentImages[s].release();
    }
    PrepareOutput(segmentImages[0], image.size(), CV_8UC3);
    PrepareOutput(labelMaps[0], image.size(), CV_32SC1);
    lab = segmentImages[0];
    gradient = cv::Mat(image.size(), CV_32FC1, labelMaps[0].data);
  }
  BgrToLab8(image, lab);
  ColourGradient(lab, gradient);
  cv::Mat basins;
  OverSegment(lab, gradient, MarkerWindowForSize(image.size(), markerWindow), basins);
  RegionGraph graph = BuildRegionGraph(basins, lab, gradient, image);
  MergeSimilarRegions(graph, flatLevel);

  std::vector<ScaleRegions> regions;
  regions.reserve(scaleCount);
  const SameSideForest forest = BuiltInSameSideModel();
  const PairProbability model = [&forest](const float* features) {
    return SameSideProbability(forest, features);
  };
  PairFeatureState state;
  for (int s = 0; s < scaleCount; ++s) {
    if (s == 0) {
      MergeSmallRegions(graph, areas[s], scales[s]);
    } else {
      // the pair features follow the regions from the finest scale on
      if (s == 1) state = BuildPairFeatureState(graph, lab);
      // each coarser scale also lets go of the borders within one side
      MergeScaleBySide(graph, state, model, areas[s], scales[s], scales[s] > scales[s - 1],
                       flatLevel * static_cast<float>(s + 1), SideMergeSettings{});
    }
    regions.push_back(CurrentRegions(graph));
  }
  // the merges were the last to read the graph's map (the outputs are written from its runs), so
  // the last scale's label map takes the map's memory unless the caller's is ready to be written
  if (scaleCount > 1) {
    cv::Mat& last = labelMaps[scaleCount - 1];
    if (!last.isContinuous() || last.size() != image.size() || last.type() != CV_32SC1)
      last = basins;
  }
  WriteScales(graph, regions, labelMaps, segmentImages);
}

}  // namespace vistrel
