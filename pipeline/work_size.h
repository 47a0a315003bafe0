#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// The method's scales are in pixels, made for photos of a few hundred pixels a side. A larger
// photo is analysed at a working size (its longest side shrunk to that many pixels) and its map
// brought back to the photo's own size along the photo's edges.

// True when the photo's longest side exceeds workSize (> 0): it is then analysed shrunk.
bool NeedsWorkSize(cv::Size photo, int workSize);

// The size of the photo shrunk so that its longest side is workSize, the other side in
// proportion (rounded, at least 1).
cv::Size WorkingSizeOf(cv::Size photo, int workSize);

// The photo shrunk to WorkingSizeOf(photo, workSize) by area averaging. CV_8UC3 in, CV_8UC3 out.
cv::Mat ShrinkToWorkSize(const cv::Mat& photo, int workSize);

// The map of the shrunk photo (CV_8UC1, smallPhoto's size) brought to the photo's size by a
// guided filter whose coefficients are fitted at the working size, where the map and the shrunk
// photo meet, and applied to the full photo: inside each window the map is a linear function of
// the photo's colour, so its steps land where the photo's colour steps, not on the blocks of a
// plain enlargement. smallPhoto is ShrinkToWorkSize(photo, ...); both CV_8UC3. One pass over the
// full photo, no full-size copies but the result (CV_8UC1, the photo's size).
struct GuidedUpsampling {
  int radius = 2;      // window radius at the working size, in pixels
  float eps = 0.001f;  // regularisation: colour variance below it counts as flat
};
cv::Mat BringMapBack(const cv::Mat& smallMap, const cv::Mat& smallPhoto, const cv::Mat& photo,
                     const GuidedUpsampling& settings = GuidedUpsampling{});

// The coefficients of a colour guided filter (window radius in pixels, regularisation eps on
// colours in [0, 1]) fitted to map (CV_32FC1, values in [0, 1]) under guide (CV_32FC3, [0, 1]),
// averaged over each window: CV_32FC4 of the guide's size holding per pixel the weights of the
// guide's three channels and the offset.
cv::Mat GuidedFilterCoefficients(const cv::Mat& guide, const cv::Mat& map, int radius, float eps);

}  // namespace vistrel
