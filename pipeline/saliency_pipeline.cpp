// From a photo to its saliency map: location prior, contrast stretch, edge-preserving smoothing,
// segmentation at three scales, region lists, region scores per scale, a tree over the scales
// whose message passing refines the finest scores, and the result map painted through the
// finest labels.

#include "vistrel/saliency_pipeline.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "contrast_stretch.h"
#include "domain_transform.h"
#include "message_passing.h"
#include "method_constants.h"
#include "patch_tree.h"
#include "pipeline_stages.h"
#include "region_cues.h"
#include "region_list.h"
#include "vistrel/segment_image.h"
#include "work_size.h"

namespace vistrel {

namespace {

constexpr int kScaleCount = 3;

// Times the stages of one image and tells the observer, if any, as each begins.
class StageClock {
 public:
  explicit StageClock(StageTimes* times, const StageObserver* onStage = nullptr)
      : times_(times), onStage_(onStage), start_(Clock::now()) {}
  void Begin(const char* stage) const {
    if (onStage_ != nullptr && *onStage_) (*onStage_)(stage);
  }
  // Adds the time since the last lap to the given stage.
  void Lap(double StageTimes::*stage) {
    const Clock::time_point now = Clock::now();
    if (times_ != nullptr) {
      times_->*stage += std::chrono::duration<double, std::milli>(now - start_).count();
    }
    start_ = now;
  }

 private:
  using Clock = std::chrono::steady_clock;
  StageTimes* times_;
  const StageObserver* onStage_;
  Clock::time_point start_;
};

// Gaussian samples around the centre of a kernel of 2 * half + 1 entries (sigma a third of the
// side), flattened so that every entry above 80 % of the peak becomes 1.
std::vector<float> FlatTopProfile(int side, int half) {
  const cv::Mat kernel = cv::getGaussianKernel(2 * half + 1, side / 3.0, CV_32F);
  const float* g = kernel.ptr<float>();
  const float peak = kFlatTopShare * g[half];
  std::vector<float> profile(half);
  for (int i = 0; i < half; ++i) profile[i] = std::min(1.0f, g[i] / peak);
  return profile;
}

// The smoothed photo, segmented and listed at the three scales.
struct Segmentation {
  cv::Mat labelMaps[kScaleCount];
  cv::Mat segmentImages[kScaleCount];
  RegionList regionLists[kScaleCount];
  // the regions are released on every way out, an exception's included
  RegionListGuard releaseLists[kScaleCount] = {RegionListGuard(regionLists[0]),
                                               RegionListGuard(regionLists[1]),
                                               RegionListGuard(regionLists[2])};
  std::vector<unsigned char> regionColours[kScaleCount];  // red, green, blue per region
};

// Region lists and region colours of the segmentation's label maps and segment images.
void ListRegions(Segmentation& segmentation) {
  for (int s = 0; s < kScaleCount; ++s) {
    RegionList& regions = segmentation.regionLists[s];
    BuildRegionList(regions, segmentation.labelMaps[s]);
    // a region's colour is the segment colour at its first pixel
    std::vector<unsigned char>& colours = segmentation.regionColours[s];
    colours.resize(3 * regions.size());
    for (size_t i = 0; i < regions.size(); ++i) {
      const cv::Point first = regions[i]->pixels.front();
      const cv::Vec3b bgr = segmentation.segmentImages[s].at<cv::Vec3b>(first.y, first.x);
      colours[3 * i] = bgr[2];
      colours[3 * i + 1] = bgr[1];
      colours[3 * i + 2] = bgr[0];
    }
  }
}

void Segment(const cv::Mat& smoothed, const SaliencyParams& params, Segmentation& segmentation) {
  for (int s = 0; s < kScaleCount; ++s) {
    segmentation.labelMaps[s].create(smoothed.rows, smoothed.cols, CV_32SC1);
    segmentation.segmentImages[s].create(smoothed.rows, smoothed.cols, CV_8UC3);
  }
  SegmentImage(smoothed, segmentation.labelMaps, segmentation.segmentImages, params.areas,
               params.scales, kScaleCount, params.markerWindow, params.segmentationParam);
}

void ReleaseSegmentation(Segmentation& segmentation) {
  for (RegionList& regions : segmentation.regionLists) ReleaseRegionList(regions);
}

// The region scores of one scale per entry.
using RegionScores = std::array<std::unique_ptr<float[]>, kScaleCount>;

RegionScores ScoreAllScales(const Segmentation& segmentation, const cv::Mat& locationWeights,
                            const SaliencyParams& params) {
  size_t largest = 0;
  for (const RegionList& regions : segmentation.regionLists)
    largest = std::max(largest, regions.size());
  CueBuffers buffers;
  AllocCueBuffers(buffers, static_cast<int>(largest));
  RegionScores regionScores;
  for (int s = 0; s < kScaleCount; ++s) {
    regionScores[s] = ScoreRegions(s, segmentation.regionLists[s], segmentation.labelMaps[s],
                                   segmentation.regionColours[s].data(), locationWeights,
                                   params.scales[s], buffers);
  }
  return regionScores;
}

// Refined scores of the finest regions after message passing over the tree of the scales. The
// label maps are released once the tree is built (nothing later reads them).
std::vector<float> RefineFinestScores(Segmentation& segmentation, const RegionScores& regionScores,
                                      const SaliencyParams& params) {
  float* const scores[kScaleCount] = {regionScores[0].get(), regionScores[1].get(),
                                      regionScores[2].get()};
  PatchTree tree;
  BuildPatchTree(tree, segmentation.labelMaps, segmentation.regionLists, scores);
  for (cv::Mat& map : segmentation.labelMaps) map.release();
  std::vector<float> refinedScores(segmentation.regionLists[0].size());
  TreeInference(tree, refinedScores.data(), kScoreRange, 0.0f, params.pairWeights,
                params.unaryWeights);
  return refinedScores;
}

// Stretches the refined scores to 0..255 and paints them into a rows x cols map, every finest
// region's pixels with its score (the pixels where the finest label map holds its index).
cv::Mat PaintResult(std::vector<float> scores, const RegionList& finestRegions, int rows,
                    int cols) {
  float lo = kRefinedLowStart;
  float hi = 0.0f;
  for (float v : scores) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  for (float& v : scores) {
    // with hi == lo every region gets 0: the map is black
    v = hi == lo
            ? 0.0f
            : static_cast<float>((static_cast<double>(v) - lo) / (static_cast<double>(hi) - lo) *
                                     static_cast<double>(kMapRange) +
                                 0.5);
  }
  cv::Mat result(rows, cols, CV_8UC1);
  unsigned char* out = result.ptr<unsigned char>();
  for (size_t k = 0; k < finestRegions.size(); ++k) {
    const unsigned char level = static_cast<unsigned char>(scores[k]);
    for (const cv::Point& p : finestRegions[k]->pixels) {
      out[static_cast<size_t>(p.y) * cols + p.x] = level;
    }
  }
  return result;
}

// Region lists, scores, tree inference and the painted map of a segmentation; releases its
// regions. What a later stage no longer reads is released on the way, so large photos need less
// memory at once: the segment images once the region colours are taken, the location weights
// after the cue stage, the label maps once the tree is built.
cv::Mat MapOfSegmentation(Segmentation& segmentation, const SaliencyParams& params,
                          StageClock& clock, StageTimes* times) {
  const int rows = segmentation.labelMaps[0].rows;
  const int cols = segmentation.labelMaps[0].cols;
  ListRegions(segmentation);
  for (cv::Mat& image : segmentation.segmentImages) image.release();
  clock.Lap(&StageTimes::regionLists);

  cv::Mat locationWeights = BuildLocationWeights(rows, cols);
  clock.Lap(&StageTimes::filters);

  clock.Begin("scoring regions");
  const RegionScores regionScores = ScoreAllScales(segmentation, locationWeights, params);
  locationWeights.release();
  clock.Lap(&StageTimes::cues);

  clock.Begin("message passing");
  const std::vector<float> refinedScores = RefineFinestScores(segmentation, regionScores, params);
  clock.Lap(&StageTimes::inference);
  cv::Mat result = PaintResult(refinedScores, segmentation.regionLists[0], rows, cols);
  clock.Lap(&StageTimes::paint);
  if (times != nullptr) {
    for (int s = 0; s < kScaleCount; ++s) {
      times->regionCounts[s] = static_cast<int>(segmentation.regionLists[s].size());
    }
  }
  ReleaseSegmentation(segmentation);
  clock.Lap(&StageTimes::regionLists);
  return result;
}

}  // namespace

cv::Mat SmoothForSegmentation(const cv::Mat& image, const SaliencyParams& params) {
  cv::Mat smoothed;
  StretchContrast(image, smoothed);
  // the filter on the levels: the same bits as filtering a float copy and rounding it back
  DomainTransformFilterLevels(smoothed, smoothed, params.smoothingSpatialSigma,
                              params.smoothingRangeSigma);
  return smoothed;
}

cv::Mat BuildLocationWeights(int rows, int cols) {
  cv::Mat weights(rows, cols, CV_32FC1);
  const int hx = (cols + 1) / 2;
  const int hy = (rows + 1) / 2;
  const std::vector<float> gx = FlatTopProfile(cols, hx);
  const std::vector<float> gy = FlatTopProfile(rows, hy);
  // the four quadrants mirror each other
  for (int y = 0; y < hy; ++y) {
    float* top = weights.ptr<float>(y);
    float* bottom = weights.ptr<float>(rows - 1 - y);
    for (int x = 0; x < hx; ++x) {
      const float v = gy[y] * gx[x];
      top[x] = v;
      top[cols - 1 - x] = v;
    }
    if (bottom != top) std::copy(top, top + cols, bottom);
  }
  // the frame is pushed down hard
  weights.row(0).setTo(kFrameLocationWeight);
  weights.row(rows - 1).setTo(kFrameLocationWeight);
  weights.col(0).setTo(kFrameLocationWeight);
  weights.col(cols - 1).setTo(kFrameLocationWeight);
  return weights;
}

cv::Mat ComputeSaliencyMap(const cv::Mat& image, const SaliencyParams& params, StageTimes* times,
                           const StageObserver& onStage) {
  CV_Assert(image.type() == CV_8UC3 && !image.empty());
  if (NeedsWorkSize(image.size(), params.workSize)) {
    StageClock clock(times, &onStage);
    clock.Begin("shrinking");
    const cv::Mat small = ShrinkToWorkSize(image, params.workSize);
    clock.Lap(&StageTimes::workSize);
    SaliencyParams atWorkSize = params;
    atWorkSize.workSize = 0;
    const cv::Mat smallMap = ComputeSaliencyMap(small, atWorkSize, times, onStage);
    StageClock back(times, &onStage);
    back.Begin("enlarging the map");
    cv::Mat map = BringMapBack(smallMap, small, image);
    back.Lap(&StageTimes::workSize);
    return map;
  }
  const cv::Mat source = image.isContinuous() ? image : image.clone();
  StageClock clock(times, &onStage);
  clock.Begin("smoothing");
  cv::Mat smoothed = SmoothForSegmentation(source, params);
  clock.Lap(&StageTimes::filters);

  clock.Begin("segmenting");
  Segmentation segmentation;
  Segment(smoothed, params, segmentation);
  smoothed.release();
  clock.Lap(&StageTimes::segmentation);
  return MapOfSegmentation(segmentation, params, clock, times);
}

cv::Mat SaliencyMapOfSegmentation(const cv::Mat labelMaps[3], const cv::Mat segmentImages[3],
                                  const SaliencyParams& params) {
  const cv::Size size = labelMaps[0].size();
  Segmentation segmentation;
  for (int s = 0; s < kScaleCount; ++s) {
    CV_Assert(labelMaps[s].type() == CV_32SC1 && labelMaps[s].size() == size && !size.empty());
    CV_Assert(segmentImages[s].type() == CV_8UC3 && segmentImages[s].size() == size);
    segmentation.labelMaps[s] = labelMaps[s].clone();
    segmentation.segmentImages[s] = segmentImages[s];
  }
  StageClock clock(nullptr);
  return MapOfSegmentation(segmentation, params, clock, nullptr);
}

}  // namespace vistrel
