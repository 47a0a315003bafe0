#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Colour gradient of an image in OpenCV's 8-bit CIE L*a*b* encoding (CV_8UC3, L scaled to
// 0..255, a and b offset by 128). Returns rows x cols CV_32FC1 in CIE 1976 colour-difference
// units (Delta E): across a step edge between colours c1 and c2 both pixels beside the step get
// |c1 - c2|. Image borders are replicated.
cv::Mat ColourGradient(const cv::Mat& lab);

// The same into gradient, (re)allocated to rows x cols CV_32FC1 unless it is so already (it may
// then be a header on memory the caller lends, e.g. a buffer not yet needed).
void ColourGradient(const cv::Mat& lab, cv::Mat& gradient);

// Over-segments an image by a watershed of its colour gradient flooded from markers.
// lab: rows x cols CV_8UC3, 8-bit CIE L*a*b* (as above), at least one pixel.
// gradient: the colour gradient of lab (rows x cols CV_32FC1, as ColourGradient gives).
// markerWindow: odd side (>= 3) of the window in which a pixel must hold the smallest gradient
//   to seed a region; touching seed pixels (equal gradients) form one marker.
// labels: set to a new rows x cols CV_32SC1 map, continuous (in the flood's own memory, which it
//   keeps alive); receives labels 0 .. n - 1, every label used, every region 4-connected.
//   Returns n.
int OverSegment(const cv::Mat& lab, const cv::Mat& gradient, int markerWindow, cv::Mat& labels);

}  // namespace vistrel
