#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

// Figures of salient-object detection for one saliency map against one ground-truth mask.
// The structure measure (S-measure) is deliberately absent: some of its constants and its
// degenerate cases could not be checked against its paper, and a near miss would give figures
// that look comparable with published ones but are not.

// Number of thresholds of the precision-recall curve: t = 0 .. 255 on the map scaled to 0-255.
constexpr int kThresholds = 256;

// Pixels of mask (CV_8UC1, 0-255) at or above 128 are foreground. Returns CV_8UC1 of 0 and 1.
cv::Mat BinarizeMask(const cv::Mat& mask);

// Stretches map (one channel, any depth) linearly onto [0, 1] by its own minimum and maximum;
// an all-equal map becomes all 0. Returns CV_64FC1 of the same size.
cv::Mat NormalizeMap(const cv::Mat& map);

// Resizes map (one channel, any depth) bilinearly to size, in floating point so no precision is
// lost to the map's own depth. Returns CV_64FC1.
cv::Mat ResizeMapBilinear(const cv::Mat& map, cv::Size size);

// F-measure with beta^2 = 0.3: 1.3 P R / (0.3 P + R), and 0 when P = R = 0.
double FMeasure(double precision, double recall);

struct ImageScores {
  double mae = 0;  // mean |S - G|
  // At threshold t a pixel is salient when 255 S >= t. Precision is 1 when nothing is salient;
  // recall is 1 when the mask has no foreground (nothing to miss).
  std::array<double, kThresholds> precision{};
  std::array<double, kThresholds> recall{};
  // Threshold at twice the mean of 255 S, capped at its maximum.
  double adaptiveThreshold = 0;
  double adaptivePrecision = 0;
  double adaptiveRecall = 0;
  double adaptiveF = 0;
};

// Scores a normalised map (CV_64FC1 in [0, 1], from NormalizeMap) against a binary mask (CV_8UC1
// of 0 and 1, from BinarizeMask) of the same size; neither may be empty.
ImageScores ScoreImage(const cv::Mat& normalizedMap, const cv::Mat& binaryMask);

struct MethodSummary {
  int images = 0;  // images averaged
  double mae = 0;  // mean over images
  // Curve averaged over images at each threshold, and F of the averaged P and R.
  std::array<double, kThresholds> precision{};
  std::array<double, kThresholds> recall{};
  std::array<double, kThresholds> f{};
  double maxF = 0;        // largest f
  int maxFThreshold = 0;  // lowest threshold reaching it
  double meanF = 0;       // mean of f over the thresholds
  double adaptiveF = 0;   // mean over images of the per-image adaptive F
};

// Averages the figures of images; an empty list gives images = 0 and all figures 0.
MethodSummary SummarizeImages(const std::vector<ImageScores>& images);
