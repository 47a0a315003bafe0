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
//      have fewer than areas[s] pixels are merged, smallest first, into the neighbour of least
//      mean-colour difference plus mean border gradient (merge_regions.cpp), so that they cross
//      weak borders rather than strong ones. Each scale starts from the regions of the one
//      before, so coarser regions are unions of finer ones.
//   5. at every scale coarser than the one before, borders weaker than (s + 1) x flatLevel Delta E
//      are dissolved too, weakest first (merge_regions.cpp). A border's strength is its mean
//      colour gradient, or half the difference of the two mean colours when that is larger. Stage
//      4 only enlarges regions that are too small, so a wide surface of gentle shading (sand,
//      sky, a wall in changing light) would otherwise stay cut into pieces that each hold the
//      square, and the pieces would compete as separate regions; the colour term keeps a soft
//      but real outline (a blurred object against a different background) from being dissolved.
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
#include "union_find.h"

namespace vistrel {

namespace {

void PrepareOutput(cv::Mat& m, const cv::Size& size, int type) {
  if (!m.isContinuous()) m.release();
  m.create(size, type);
}

// Paints the pixels from .. from + count - 1 of an 8-bit, 3-channel row with one colour (its
// first three bytes). Writes four bytes a pixel, the fourth overwritten by the next pixel, so the
// byte after the last pixel must belong to the buffer: the caller paints an image's very last
// pixel with three bytes.
void PaintRun(uchar* from, int count, uint32_t colour) {
  if (count >= 16) {
    uchar pattern[52];
    for (int k = 0; k < 16; ++k) std::memcpy(pattern + 3 * k, &colour, 4);
    for (; count >= 16; count -= 16, from += 48) std::memcpy(from, pattern, 48);
  }
  for (; count > 0; --count, from += 3) std::memcpy(from, &colour, 4);
}

// Writes the graph's current regions as labels 0 .. m - 1 in raster order of their first pixels
// and paints each with its mean colour (rounded half up); returns m. The graph carries the
// photo's colour sums. Consecutive runs of a row that now belong to one region are written as
// one.
int WriteScale(RegionGraph& graph, cv::Mat& labels, cv::Mat& painted) {
  PrepareOutput(labels, graph.labels.size(), CV_32SC1);
  PrepareOutput(painted, graph.labels.size(), CV_8UC3);
  const std::vector<int> rootOf = RootsOfAll(graph.parent);
  // each region's dense number and colour, filled in when it is first met
  std::vector<int> dense(rootOf.size(), -1);
  std::vector<uint32_t> mean(rootOf.size());
  int regionCount = 0;
  const int rows = graph.labels.rows;
  const int cols = graph.labels.cols;
  ForEachRegionStretch(graph, rootOf, [&](int y, int start, int end, int r) {
    if (dense[r] < 0) {
      dense[r] = regionCount++;
      const RegionSummary& region = graph.regions[r];
      uchar colour[4] = {0, 0, 0, 0};
      // round half up; all terms are non-negative
      for (int k = 0; k < 3; ++k) {
        colour[k] = static_cast<uchar>((2 * region.colourSum[k] + region.size) /
                                       (2 * static_cast<int64_t>(region.size)));
      }
      std::memcpy(&mean[r], colour, 4);
    }
    int* to = labels.ptr<int>(y);
    uchar* out = painted.ptr<uchar>(y);
    std::fill(to + start, to + end, dense[r]);
    if (y + 1 < rows || end < cols) {
      PaintRun(out + 3 * start, end - start, mean[r]);
    } else {
      PaintRun(out + 3 * start, end - start - 1, mean[r]);
      std::memcpy(out + 3 * (end - 1), &mean[r], 3);
    }
  });
  return regionCount;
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

  cv::Mat lab;
  BgrToLab8(image, lab);
  const cv::Mat gradient = ColourGradient(lab);
  cv::Mat basins;
  OverSegment(lab, gradient, MarkerWindowForSize(image.size(), markerWindow), basins);
  RegionGraph graph = BuildRegionGraph(basins, lab, gradient, image);
  MergeSimilarRegions(graph, flatLevel);

  for (int s = 0; s < scaleCount; ++s) {
    MergeSmallRegions(graph, areas[s], scales[s]);
    // each coarser scale also lets go of the borders too weak for it
    if (s > 0 && scales[s] > scales[s - 1]) {
      MergeWeakBorders(graph, flatLevel * static_cast<float>(s + 1));
    }
    WriteScale(graph, labelMaps[s], segmentImages[s]);
  }
}

}  // namespace vistrel
