#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "region_list.h"

// Work buffers of the cue stage, sized once per image for the largest region count n of its
// scales and reused by every scale (each scale uses the first entries it needs).
struct CueBuffers {
  int capacity = 0;                   // n the buffers were sized for
  std::vector<float> areaRatio;       // n: region pixel count / image pixel count
  std::vector<float> areaRoot;        // n: square root of areaRatio
  std::vector<int> borderCount;       // n: hits of the region in the two-pixel image frame
  std::vector<float> colorDistance;   // n x n while small enough (see region_cues.cpp), else empty
  std::vector<float> contrastWeight;  // n x n while small enough, else empty
  std::vector<float> priorWeight;     // n: location x size x frame weight
  std::vector<float> centerMean;      // n: mean location weight, floored at 0
  std::vector<float> smoothSum;       // n
  std::vector<float> smoothWeight;    // n
};

// Sizes the buffers for up to n regions per scale.
void AllocCueBuffers(CueBuffers& buffers, int n);
// Frees the buffers.
void ReleaseCueBuffers(CueBuffers& buffers);

// Scores every region of one scale by colour contrast, location prior and smoothing over similar
// neighbours, and returns a new array of regions.size() scores in [0, 255] (caller frees it with
// delete[]).
// regions: the scale's region list (n >= 1); labelMap: its relabelled map (CV_32SC1, region
// positions); regionColours: 3 bytes per region (red, green, blue); locationWeights: CV_32FC1 of
// the image's size; scale: the scale's segmentation scale (3, 17, 33 by default); scaleIndex 0
// (the finest scale) gets no size weight.
float* ScoreRegions(int scaleIndex, const RegionList& regions, const cv::Mat& labelMap,
                    const unsigned char* regionColours, const cv::Mat& locationWeights, int scale,
                    CueBuffers& buffers);
