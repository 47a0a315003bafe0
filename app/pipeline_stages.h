#pragma once

#include <opencv2/core.hpp>

#include "vistrel/saliency_params.h"

namespace vistrel {

// Location prior: 1 in a central area, falling off towards the edges as a flat-topped Gaussian
// (sigma a third of the side), -10 on the outermost rows and columns. CV_32FC1, rows x cols.
cv::Mat BuildLocationWeights(int rows, int cols);

// The photo as the segmentation sees it: contrast stretched, smoothed by the edge-preserving
// domain transform and rounded back to 8 bits. image: CV_8UC3 (blue, green, red); the result is
// a new CV_8UC3 matrix of the same size.
cv::Mat SmoothForSegmentation(const cv::Mat& image,
                              const SaliencyParams& params = SaliencyParams{});

}  // namespace vistrel
