#pragma once

#include <cstddef>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "region_list.h"

namespace vistrel {

// Largest number of region pairs whose centroid distance the cue stage keeps between its two
// pair loops (64 MB); beyond it the distances are asked for again. The scores are the same
// either way.
constexpr std::size_t kDefaultPairDistanceBudget = std::size_t{16} << 20;

// Rows of the cue stage's pair loops taken together (see region_cues.cpp).
constexpr int kCueRowBlock = 4;

// Work buffers of the cue stage, sized once per image for the largest region count n of its
// scales and reused by every scale (each scale uses the first entries it needs).
struct CueBuffers {
  int capacity = 0;                 // n the buffers were sized for
  std::vector<float> areaRatio;     // n: region pixel count / image pixel count
  std::vector<float> areaRoot;      // n: square root of areaRatio
  std::vector<int> borderCount;     // n: hits of the region in the two-pixel image frame
  std::vector<float> priorWeight;   // n: location x size x frame weight
  std::vector<float> centerMean;    // n: mean location weight, floored at 0
  std::vector<float> smoothSum;     // n
  std::vector<float> smoothWeight;  // n
  cv::Mat rgbColumn;                // n x 1 CV_8UC3: region colours (red, green, blue)
  cv::Mat labColumn;                // n x 1 CV_8UC3: the same in 8-bit CIE L*a*b*
  // Lab colours as floats, one array per component, and the values of one region's pairs
  std::vector<float> lightness, redGreen, blueYellow;  // n each
  // region centroids, one array per axis, so that a row's distances run over contiguous floats
  std::vector<float> centreX, centreY;          // n each
  std::vector<float> pairColour, pairDistance;  // n each
  // kCueRowBlock x n: the values of the pairs of the rows taken together, row r at r x n
  std::vector<float> pairValues;
  std::vector<unsigned char> pairTouching;  // n
  // centroid distances of every pair i < j, row after row, kept while within the budget
  std::vector<float> distances;
  // When set (for inspection), ScoreRegions also fills the n x n matrices of the colour distance
  // and the contrast weight of every pair, row i at i x n, symmetric, 0 on the diagonal.
  bool keepPairMatrices = false;
  std::vector<float> colorDistance;
  std::vector<float> contrastWeight;
};

// Sizes the buffers for up to n regions per scale. keepPairMatrices: see CueBuffers.
void AllocCueBuffers(CueBuffers& buffers, int n, bool keepPairMatrices = false,
                     std::size_t distanceBudget = kDefaultPairDistanceBudget);
// Frees the buffers.
void ReleaseCueBuffers(CueBuffers& buffers);

// Spatial reach of the contrast cue in image units (0.04 per unit of segmentation scale, at
// most 0.5): 0.12, 0.5 and 0.5 for the default scales 3, 17 and 33.
float SpatialSigma(int scale);

// Scores every region of one scale by colour contrast, location prior and smoothing over similar
// neighbours, and returns a new array of regions.size() scores in [0, 255].
// regions: the scale's region list (1 <= n <= buffers.capacity); labelMap: its relabelled map
// (CV_32SC1, continuous, region positions); regionColours: 3 bytes per region (red, green,
// blue); locationWeights: CV_32FC1, continuous, the map's size; scale: the scale's segmentation
// scale (3, 17, 33 by default); scaleIndex 0 (the finest scale) gets no size weight.
std::unique_ptr<float[]> ScoreRegions(int scaleIndex, const RegionList& regions,
                                      const cv::Mat& labelMap, const unsigned char* regionColours,
                                      const cv::Mat& locationWeights, int scale,
                                      CueBuffers& buffers);

}  // namespace vistrel
