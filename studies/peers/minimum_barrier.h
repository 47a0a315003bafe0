#pragma once
// Minimum-barrier salient object detection, a classical peer for the comparisons: a pixel stands
// out when every path from it to the image border has to climb over a large barrier (the
// largest minus the smallest value met along the path), which the border-connected background
// does not. Written from the published method: the barrier distance computed approximately by
// alternating raster passes, one map per colour channel, summed; the boosted variant's
// backgroundness (colour distance to the border strips) added; then morphological smoothing, a
// centre bias and a contrast sigmoid.

#include <opencv2/core.hpp>

namespace vistrel {

// The defaults are the free settings chosen by minimum_barrier_tune on half A of the dev sets
// (the highest max F, F-averaged, of the grid); the others are the published method's.
struct MinimumBarrierSettings {
  int longerSide = 300;        // the photo is resized to this longer side first
  int passes = 3;              // raster passes: forward, backward, forward, ...
  bool labColours = false;     // distances on the 8-bit Lab channels, else on B, G and R
  bool backgroundness = true;  // the boosted variant's border-contrast cue
  double borderShare = 0.1;    // width of each border strip, as a share of its side
  // Opening then closing by reconstruction with a disc of radius smoothingScale times the square
  // root of the map's mean (map on [0, 1]); 0 leaves the map unsmoothed.
  double smoothingScale = 20;
  double centreSigmaShare = 1.0 / 3;  // centre Gaussian's sigma per axis, as a share of the side
  double sigmoidSlope = 10;           // b of 1 / (1 + exp(-b (x - 0.5))); 0 leaves it out
};

// Barrier distance of every pixel of channel (CV_8UC1) to the image border by raster passes
// over 4-connected neighbours: border pixels are seeds at 0; a pixel takes a neighbour's path
// extended to itself when that path's barrier is lower than its own, keeping the path's running
// maximum and minimum. Every value is the barrier of a real path, so it is never below the exact
// minimum barrier distance. Returns CV_32SC1.
cv::Mat MinimumBarrierDistance(const cv::Mat& channel, int passes);

// Reconstruction by dilation of marker under mask (both CV_32FC1, marker <= mask), with
// 8-connected neighbours: a forward and a backward raster pass, then a queue of the pixels
// that can still raise a neighbour.
cv::Mat ReconstructByDilation(const cv::Mat& marker, const cv::Mat& mask);

// Saliency of photo (CV_8UC3, BGR): CV_8UC1 at the photo's size, stretched to 0-255.
cv::Mat MinimumBarrierSaliency(const cv::Mat& photo, const MinimumBarrierSettings& settings = {});

}  // namespace vistrel
