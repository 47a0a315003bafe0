#pragma once

#include <opencv2/core.hpp>

// Segments one image at scaleCount nested scales, finest first.
//
// image: rows x cols, CV_8UC3 (blue, green, red), typically the smoothed photo.
// labelMaps, segmentImages: arrays of scaleCount matrices; each is (re)allocated to the image's
//   size if needed. labelMaps[s] (CV_32SC1, continuous) receives dense labels 0 .. n_s - 1, every
//   label used and every region 4-connected; segmentImages[s] (CV_8UC3) receives each region's
//   mean colour (blue, green, red, rounded) at every pixel. Scale s + 1 is a union of regions of
//   scale s.
// areas, scales: per scale, the smallest pixel count a region must reach (areas[s], normally
//   scales[s]^2) and the side of the square a region must be able to hold (scales[s]).
// markerWindow, flatLevel: see segment_image.cpp for their meaning in the over-segmentation.
void SegmentImage(const cv::Mat& image, cv::Mat* labelMaps, cv::Mat* segmentImages,
                  const int* areas, const int* scales, int scaleCount, int markerWindow,
                  float flatLevel);
