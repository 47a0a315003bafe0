#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <vector>

namespace vistrel {

// Figures of salient-object detection for one saliency map against one ground-truth mask, with
// the conventions of the public toolkits, so the figures compare with published tables.

// Number of threshold levels of the curves: K = 0 .. 255.
constexpr int kThresholds = 256;

// Pixels of mask (CV_8UC1, 0-255) above 128 are object (128 itself is background). Returns
// CV_8UC1 of 0 and 1.
cv::Mat BinarizeMask(const cv::Mat& mask);

// The map's values on [0, 1]: divided by the full scale of its depth (255 for 8 bits, 65535 for
// 16 bits, 1 for floating point). map: one channel, not empty. Returns CV_64FC1 of its size.
cv::Mat MapToUnitScale(const cv::Mat& map);

// Stretches unitMap (CV_64FC1 from MapToUnitScale) onto [0, 1] by its own minimum and maximum.
// A constant map is kept as it is (an all-128 map stays 128/255), clamped to [0, 1].
cv::Mat StretchMap(const cv::Mat& unitMap);

// StretchMap(MapToUnitScale(map)).
cv::Mat NormalizeMap(const cv::Mat& map);

// Resizes map (CV_64FC1) bilinearly, pixel centres at half-pixel positions, to size. Returns
// CV_64FC1.
cv::Mat ResizeMapBilinear(const cv::Mat& map, cv::Size size);

// Threshold level of a normalised value p: the double product 255 p truncated, as the toolkits
// do (so a few values of low-contrast maps fall one level below their exact level).
int MapLevel(double p);

// F-measure with beta^2 = 0.3: 1.3 P R / (0.3 P + R), and 0 when P = R = 0.
double FMeasure(double precision, double recall);

// Counts of a binary map B against a mask G: the basis of F and E at one threshold.
struct BinaryCounts {
  double marked = 0;         // |B|
  double truePositives = 0;  // |B and G|
  double object = 0;         // |G|
  double pixels = 0;         // N
};

// F of a binary map: 0 when nothing marked is object, else FMeasure of TP/|B| and TP/|G|.
double BinaryFMeasure(const BinaryCounts& counts);

// Enhanced-alignment measure (E-measure) of a binary map, summed over the pixels and divided by
// N - 1 (so a perfect map gives N / (N - 1)). An all-background mask scores the unmarked share,
// an all-object mask the marked share.
double EnhancedAlignment(const BinaryCounts& counts);

// Structure measure (S-measure, alpha = 0.5) of normalised map p (CV_64FC1) against binary mask
// g (CV_8UC1 of 0 and 1) of the same size: the mean of the object-aware score and the
// region-aware score over four blocks split at the object's centroid. A block left empty by
// that split (an object only in the last row or column) has no area and weighs nothing.
double StructureMeasure(const cv::Mat& p, const cv::Mat& g);

// Weighted F-measure (beta^2 = 1) of p against g (as for StructureMeasure): errors are spread
// from each background pixel to its nearest object pixel, smoothed with a 7 x 7 Gaussian of
// sigma 5, and background errors weigh more the further they lie from the object. An
// all-background mask gives 0.
double WeightedFMeasure(const cv::Mat& p, const cv::Mat& g);

// Nearest object pixel of every pixel of g (CV_8UC1, nonzero = object), by Euclidean distance;
// among equally near ones the smallest column, then the smallest row. Fills distance (CV_64FC1)
// and nearest (CV_32SC1, index row * cols + column); with no object pixel at all, distance is
// +infinity and nearest -1 everywhere.
void NearestObjectPixels(const cv::Mat& g, cv::Mat& distance, cv::Mat& nearest);

struct ImageScores {
  double mae = 0;        // mean |p - G|
  double sMeasure = 0;   // StructureMeasure
  double weightedF = 0;  // WeightedFMeasure
  // At level K a pixel is marked when MapLevel(p) >= K (K = 0 marks every pixel). Precision is
  // 1 when nothing is marked; recall is 1 when the mask has no object (nothing to miss).
  std::array<double, kThresholds> precision{};
  std::array<double, kThresholds> recall{};
  std::array<double, kThresholds> f{};  // BinaryFMeasure at each level
  std::array<double, kThresholds> e{};  // EnhancedAlignment at each level
  double maxF = 0, meanF = 0;           // of f
  double maxE = 0, meanE = 0;           // of e
  // Adaptive threshold: p >= min(2 mean(p), 1), unquantised; reported as 255 times that.
  double adaptiveThreshold = 0;
  double adaptivePrecision = 0;
  double adaptiveRecall = 0;
  double adaptiveF = 0;
  double adaptiveE = 0;
};

// Scores a normalised map (CV_64FC1 in [0, 1], from NormalizeMap) against a binary mask (CV_8UC1
// of 0 and 1, from BinarizeMask) of the same size; neither may be empty.
ImageScores ScoreImage(const cv::Mat& normalizedMap, const cv::Mat& binaryMask);

// Figures of a method over a set of images. Two F protocols are kept apart:
//  - PR-averaged (the classic one): precision and recall are averaged over the images at each
//    level, and F is taken of those averages;
//  - F-averaged (the public Python toolkits): F is taken per image and level, and those F curves
//    are averaged.
// Max and mean are then taken over the 256 levels of the averaged curve (not per image).
struct MethodSummary {
  int images = 0;  // images averaged
  // plain means over the images
  double mae = 0, sMeasure = 0, weightedF = 0, adaptiveF = 0, adaptiveE = 0;
  // PR-averaged
  std::array<double, kThresholds> precision{};
  std::array<double, kThresholds> recall{};
  std::array<double, kThresholds> prAveragedF{};
  double prAveragedMaxF = 0;
  int prAveragedMaxFThreshold = 0;  // lowest level reaching it
  double prAveragedMeanF = 0;
  // F-averaged
  std::array<double, kThresholds> fAveragedF{};
  double fAveragedMaxF = 0;
  int fAveragedMaxFThreshold = 0;
  double fAveragedMeanF = 0;
  // E curve averaged over images
  std::array<double, kThresholds> e{};
  double maxE = 0;
  int maxEThreshold = 0;
  double meanE = 0;
};

// Averages the figures of images; an empty list gives images = 0 and all figures 0.
MethodSummary SummarizeImages(const std::vector<ImageScores>& images);

}  // namespace vistrel
