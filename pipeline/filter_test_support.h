#pragma once
// What the filter tests check the derivatives against; not part of any library.

#include <opencv2/core.hpp>

namespace vistrel {

// dx(y, x) = I(y, x) - I(y, x - 1) and dy(y, x) = I(y, x) - I(y - 1, x) per channel; 0 in the
// first column (dx) and the first row (dy). Both are allocated like image.
void BackwardDifferences(const cv::Mat& image, cv::Mat& dx, cv::Mat& dy);

}  // namespace vistrel
