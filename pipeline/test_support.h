#pragma once
// What the pipeline's tests share: the derivatives the filter tests check against, and a
// synthetic photo of one object; not part of any library.

#include <cstdint>
#include <opencv2/core.hpp>

namespace vistrel {

// dx(y, x) = I(y, x) - I(y, x - 1) and dy(y, x) = I(y, x) - I(y - 1, x) per channel; 0 in the
// first column (dx) and the first row (dy). Both are allocated like image.
void BackwardDifferences(const cv::Mat& image, cv::Mat& dx, cv::Mat& dy);

// A reddish disc (radius a fifth of the rows) in the middle of a green background with uniform
// noise of 0 to 11 levels drawn from seed: CV_8UC3, rows x cols.
cv::Mat DiscOnBackground(int rows, int cols, uint64_t seed);

}  // namespace vistrel
