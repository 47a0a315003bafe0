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

// The saliency map painted from a given segmentation of a photo, through the same region lists,
// scores and inference as ComputeSaliencyMap, for measuring how the map depends on the regions.
// labelMaps: three CV_32SC1 maps of the photo's size, labels >= 0, each scale's regions unions of
// the finer scale's; segmentImages: three CV_8UC3 images of the same size holding a colour of the
// pixel's region (blue, green, red) at every pixel. Both are only read. Returns a new CV_8UC1 map.
cv::Mat SaliencyMapOfSegmentation(const cv::Mat labelMaps[3], const cv::Mat segmentImages[3],
                                  const SaliencyParams& params = SaliencyParams{});

}  // namespace vistrel
