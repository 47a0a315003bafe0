#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Spreads the levels of an 8-bit image (any channel count, continuous) over 0..255, clipping
// 0.5 % of all samples (channels pooled) at each end; one table maps every channel.
// destination may be source; otherwise it is allocated like source when its size differs.
void StretchContrast(const cv::Mat& source, cv::Mat& destination);

}  // namespace vistrel
