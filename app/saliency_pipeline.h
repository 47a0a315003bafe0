#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "run_setup.h"

namespace vistrel {

// Wall-clock milliseconds spent in each stage of one image (for benchmarks).
struct StageTimes {
  double filters = 0;       // location weights, contrast stretch, smoothing
  double segmentation = 0;  // segmentation and region lists
  double cues = 0;          // region scoring at the three scales
  double inference = 0;     // tree and message passing, result map
};

// Location prior: 1 in a central area, falling off towards the edges as a flat-topped Gaussian
// (sigma a third of the side), -10 on the outermost rows and columns. CV_32FC1, rows x cols.
cv::Mat BuildLocationWeights(int rows, int cols);

// The photo as the segmentation sees it: contrast stretched, smoothed by the edge-preserving
// domain transform and rounded back to 8 bits. image: CV_8UC3 (blue, green, red); the result is
// a new CV_8UC3 matrix of the same size.
cv::Mat SmoothForSegmentation(const cv::Mat& image);

// The saliency map of one photo: image is CV_8UC3 (blue, green, red), the result CV_8UC1 of the
// same size, bright where the photo's salient object is. times, when given, receives the time
// spent per stage.
cv::Mat ComputeSaliencyMap(const cv::Mat& image, const SaliencyParams& params,
                           float segmentationParam, StageTimes* times = nullptr);

// Loads the photo at path, computes its map and writes "<outDir><base name>_res.png". Returns
// false (after printing why) when the photo cannot be read or the map cannot be written.
bool ProcessImage(const std::string& path, const std::string& outDir, const SaliencyParams& params,
                  float segmentationParam);

}  // namespace vistrel
