#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Edge-preserving smoothing: the recursive-filter form of the domain transform (Gastal and
// Oliveira, "Domain Transform for Edge-Aware Image and Video Processing", 2011), three
// iterations of a horizontal and a vertical pass.
// input: CV_32FC(C), continuous. output may be input; otherwise input is copied into it first.
void DomainTransformFilter(const cv::Mat& input, cv::Mat& output, float sigmaSpatial,
                           float sigmaRange);

// The same filter on an 8-bit image (CV_8UC(C), continuous), with the result rounded to the
// nearest level and saturated: bit for bit what converting to float, DomainTransformFilter and
// converting back with cv::Mat::convertTo give, without the float copies. output may be input;
// otherwise it is allocated like input.
void DomainTransformFilterLevels(const cv::Mat& input, cv::Mat& output, float sigmaSpatial,
                                 float sigmaRange);

// dH = sigmaSpatial / sigmaRange * (sum over channels of |dx|) + 1, dV likewise from dy;
// CV_32FC1 of the image's size, allocated unless they already are.
void DomainTransformDerivatives(const cv::Mat& image, float sigmaSpatial, float sigmaRange,
                                cv::Mat& dH, cv::Mat& dV);

// Left-to-right then right-to-left recursive pass over every row, in place; the weight of the
// step between x - 1 and x is weights(y, x) (CV_32FC1).
void RecursiveFilterHorizontal(cv::Mat& image, const cv::Mat& weights);

// Top-to-bottom then bottom-to-top pass over every column, in place; the weight of the step
// between y - 1 and y is weights(y, x).
void RecursiveFilterVertical(cv::Mat& image, const cv::Mat& weights);

}  // namespace vistrel
