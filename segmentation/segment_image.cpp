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

#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "merge_regions.h"
#include "over_segment.h"
#include "union_find.h"

namespace vistrel {

namespace {

void PrepareOutput(cv::Mat& m, const cv::Size& size, int type) {
  if (!m.isContinuous()) m.release();
  m.create(size, type);
}

// Pixel count and blue, green and red sums of every label of a map, from one pass over the image,
// so that the mean colours of every scale's regions come from sums over labels, not pixels.
struct LabelColours {
  std::vector<int64_t> count;
  std::vector<int64_t> sums;  // 3 per label
};

LabelColours SumLabelColours(const cv::Mat& image, const cv::Mat& labels, int labelCount) {
  LabelColours colours;
  colours.count.assign(labelCount, 0);
  colours.sums.assign(3 * static_cast<size_t>(labelCount), 0);
  // a row's pixels come in runs of one label: sum each run, then add it to its label once
  for (int y = 0; y < image.rows; ++y) {
    const uchar* colour = image.ptr<uchar>(y);
    const int* label = labels.ptr<int>(y);
    for (int start = 0; start < image.cols;) {
      int end = start + 1;
      while (end < image.cols && label[end] == label[start]) ++end;
      int64_t runSums[3] = {0, 0, 0};
      for (int x = start; x < end; ++x) {
        for (int k = 0; k < 3; ++k) runSums[k] += colour[3 * x + k];
      }
      int64_t* sum = &colours.sums[3 * static_cast<size_t>(label[start])];
      for (int k = 0; k < 3; ++k) sum[k] += runSums[k];
      colours.count[label[start]] += end - start;
      start = end;
    }
  }
  return colours;
}

// Writes the graph's current regions as labels 0 .. m - 1 in raster order of their first pixels
// and paints each with its mean colour (rounded half up) in one pass; returns m.
int WriteScale(RegionGraph& graph, const LabelColours& colours, cv::Mat& labels, cv::Mat& painted) {
  PrepareOutput(labels, graph.labels.size(), CV_32SC1);
  PrepareOutput(painted, graph.labels.size(), CV_8UC3);
  const std::vector<int> rootOf = RootsOfAll(graph.parent);
  const size_t labelCount = rootOf.size();
  std::vector<int64_t> count(labelCount, 0), sums(3 * labelCount, 0);
  for (size_t l = 0; l < labelCount; ++l) {
    const size_t r = static_cast<size_t>(rootOf[l]);
    count[r] += colours.count[l];
    for (int k = 0; k < 3; ++k) sums[3 * r + k] += colours.sums[3 * l + k];
  }
  // each label's dense number and colour, filled in when its region is first met
  std::vector<int> dense(labelCount, -1);
  std::vector<uchar> mean(3 * labelCount);
  int regionCount = 0;
  const int* from = graph.labels.ptr<int>();
  int* to = labels.ptr<int>();
  uchar* out = painted.ptr<uchar>();
  // neighbouring pixels mostly share a label: look its region up only where the label changes
  int cachedLabel = -1;
  int cachedDense = -1;
  uchar cachedMean[3] = {0, 0, 0};
  for (size_t p = 0, n = graph.labels.total(); p < n; ++p) {
    if (from[p] != cachedLabel) {
      cachedLabel = from[p];
      const size_t r = static_cast<size_t>(rootOf[cachedLabel]);
      if (dense[r] < 0) {
        dense[r] = regionCount++;
        // round half up; all terms are non-negative
        for (int k = 0; k < 3; ++k)
          mean[3 * r + k] = static_cast<uchar>((2 * sums[3 * r + k] + count[r]) / (2 * count[r]));
      }
      cachedDense = dense[r];
      for (int k = 0; k < 3; ++k) cachedMean[k] = mean[3 * r + k];
    }
    to[p] = cachedDense;
    for (int k = 0; k < 3; ++k) out[3 * p + k] = cachedMean[k];
  }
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
  cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
  const cv::Mat gradient = ColourGradient(lab);
  cv::Mat basins;
  OverSegment(lab, gradient, MarkerWindowForSize(image.size(), markerWindow), basins);
  RegionGraph graph = BuildRegionGraph(basins, lab, gradient);
  const LabelColours colours =
      SumLabelColours(image, basins, static_cast<int>(graph.regions.size()));
  MergeSimilarRegions(graph, flatLevel);

  for (int s = 0; s < scaleCount; ++s) {
    MergeSmallRegions(graph, areas[s], scales[s]);
    // each coarser scale also lets go of the borders too weak for it
    if (s > 0 && scales[s] > scales[s - 1]) {
      MergeWeakBorders(graph, flatLevel * static_cast<float>(s + 1));
    }
    WriteScale(graph, colours, labelMaps[s], segmentImages[s]);
  }
}

}  // namespace vistrel
