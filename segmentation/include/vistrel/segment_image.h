#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Segments one image at scaleCount nested scales, finest first: a watershed over-segmentation
// whose borders follow colour edges, then per scale the merging of regions too small for it
// across their weakest borders.
//
// image: rows x cols, CV_8UC3 (blue, green, red), typically the smoothed photo.
// labelMaps, segmentImages: arrays of scaleCount matrices; each is (re)allocated to the image's
//   size if needed. labelMaps[s] (CV_32SC1, continuous) receives dense labels 0 .. n_s - 1, every
//   label used, numbered in raster order of the regions' first pixels, every region 4-connected;
//   segmentImages[s] (CV_8UC3) receives each region's mean colour (blue, green, red, rounded) at
//   every pixel. Scale s + 1 is a union of regions of scale s.
// areas, scales: per scale, the smallest pixel count a region must reach (areas[s], normally
//   scales[s]^2) and the side of the square a region must be able to hold (scales[s]).
// markerWindow: odd side (>= 3) of the window in which a pixel must hold the smallest colour
//   gradient to seed a region of the over-segmentation (the pipeline passes 7).
// flatLevel: colour difference (CIE 1976 Delta E) between the mean colours of two adjacent
//   regions of the over-segmentation below which they count as one flat area and are joined
//   before the scale merging (the pipeline passes 6.5).
void SegmentImage(const cv::Mat& image, cv::Mat* labelMaps, cv::Mat* segmentImages,
                  const int* areas, const int* scales, int scaleCount, int markerWindow,
                  float flatLevel);

// The marker window the over-segmentation uses for an image of the given size: markerWindow up
// to 640 x 480 pixels, beyond that widened in proportion to the image's side (always odd).
int MarkerWindowForSize(cv::Size size, int markerWindow);

}  // namespace vistrel
