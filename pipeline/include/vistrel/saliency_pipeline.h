#pragma once

#include <functional>
#include <opencv2/core.hpp>

#include "vistrel/message_layout_error.h"
#include "vistrel/saliency_params.h"

namespace vistrel {

// What one image cost, per stage (for benchmarks): wall-clock milliseconds, and the region
// count of each scale.
struct StageTimes {
  double filters = 0;       // location weights, contrast stretch, smoothing
  double segmentation = 0;  // the segmentation at three scales
  double regionLists = 0;   // region lists and colours from the label maps, and their release
  double cues = 0;          // region scoring at the three scales
  double inference = 0;     // tree and message passing
  double paint = 0;         // refined scores stretched and painted into the map
  double workSize = 0;      // shrinking a large photo to the working size, its map brought back
  int regionCounts[3] = {0, 0, 0};
};

// Called as each stage of one image begins, with its name: "smoothing", "segmenting", "scoring
// regions", "message passing", and for a photo analysed at a working size "shrinking" before and
// "enlarging the map" after them (for progress displays).
using StageObserver = std::function<void(const char* stage)>;

// The saliency map of one photo: image is CV_8UC3 (blue, green, red), not empty, the result a new
// CV_8UC1 matrix of the same size, bright where the photo's salient object is. A photo larger
// than params.workSize (when above 0) is analysed at that size and its map brought back. times,
// when given, receives the time spent per stage; onStage, when given, hears of each stage as it
// begins. Throws MessageLayoutError when the inference cannot lay out its message buffer, and
// cv::Exception on bad input.
cv::Mat ComputeSaliencyMap(const cv::Mat& image, const SaliencyParams& params = SaliencyParams{},
                           StageTimes* times = nullptr, const StageObserver& onStage = {});

}  // namespace vistrel
