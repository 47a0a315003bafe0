#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Converts an 8-bit BGR image to OpenCV's 8-bit CIE L*a*b* encoding (L scaled to 0..255, a and b
// offset by 128), byte for byte what cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab) gives for every
// colour, with sRGB gamma and the D65 white. The tables are constants built at compile time, so
// the first call costs no more than any other (cvtColor builds its tables on first use, some
// tens of milliseconds).
// bgr: CV_8UC3, any size, rows may be padded. lab: (re)allocated to bgr's size, CV_8UC3; may be
// bgr itself.
void BgrToLab8(const cv::Mat& bgr, cv::Mat& lab);

// The same for an image whose pixels hold red, green, blue: what cv::cvtColor(rgb, lab,
// cv::COLOR_RGB2Lab) gives.
void RgbToLab8(const cv::Mat& rgb, cv::Mat& lab);

}  // namespace vistrel
