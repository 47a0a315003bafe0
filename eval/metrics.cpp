#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// A value that is exactly an integer t after scaling to 0-255 must count as t even when the
// normalisation rounded it just below (127 / 255 * 255 need not give 127 exactly).
constexpr double kScaleSlack = 1e-9;

double Scaled(double normalized) { return 255.0 * normalized + kScaleSlack; }

int ThresholdBin(double normalized) {
  return std::clamp(static_cast<int>(std::floor(Scaled(normalized))), 0, kThresholds - 1);
}

double Precision(double truePositives, double salient) {
  return salient > 0 ? truePositives / salient : 1.0;
}

double Recall(double truePositives, double foreground) {
  return foreground > 0 ? truePositives / foreground : 1.0;
}

}  // namespace

cv::Mat BinarizeMask(const cv::Mat& mask) {
  CV_Assert(mask.type() == CV_8UC1);
  cv::Mat binary;
  cv::threshold(mask, binary, 127, 1, cv::THRESH_BINARY);
  return binary;
}

cv::Mat NormalizeMap(const cv::Mat& map) {
  CV_Assert(map.channels() == 1 && !map.empty());
  cv::Mat values;
  map.convertTo(values, CV_64F);
  double low = 0, high = 0;
  cv::minMaxLoc(values, &low, &high);
  if (!(high > low)) return cv::Mat::zeros(map.size(), CV_64FC1);
  // element by element, so the minimum maps to exactly 0 and the maximum to exactly 1
  values.forEach<double>([low, high](double& v, const int*) { v = (v - low) / (high - low); });
  return values;
}

cv::Mat ResizeMapBilinear(const cv::Mat& map, cv::Size size) {
  CV_Assert(map.channels() == 1 && !map.empty());
  cv::Mat values, resized;
  map.convertTo(values, CV_64F);
  cv::resize(values, resized, size, 0, 0, cv::INTER_LINEAR);
  return resized;
}

double FMeasure(double precision, double recall) {
  double denominator = 0.3 * precision + recall;
  return denominator > 0 ? 1.3 * precision * recall / denominator : 0.0;
}

ImageScores ScoreImage(const cv::Mat& normalizedMap, const cv::Mat& binaryMask) {
  CV_Assert(normalizedMap.type() == CV_64FC1 && binaryMask.type() == CV_8UC1);
  CV_Assert(normalizedMap.size() == binaryMask.size() && !normalizedMap.empty());

  // histograms of the threshold bins over all pixels and over foreground pixels
  std::array<double, kThresholds> allCount{}, foregroundCount{};
  double absoluteError = 0, scaledSum = 0, scaledMax = 0, foreground = 0;
  for (int y = 0; y < normalizedMap.rows; ++y) {
    const double* s = normalizedMap.ptr<double>(y);
    const unsigned char* g = binaryMask.ptr<unsigned char>(y);
    for (int x = 0; x < normalizedMap.cols; ++x) {
      int bin = ThresholdBin(s[x]);
      allCount[bin] += 1;
      if (g[x]) {
        foregroundCount[bin] += 1;
        foreground += 1;
      }
      absoluteError += std::abs(s[x] - (g[x] ? 1.0 : 0.0));
      scaledSum += 255.0 * s[x];
      scaledMax = std::max(scaledMax, 255.0 * s[x]);
    }
  }
  double pixels = static_cast<double>(normalizedMap.total());

  ImageScores scores;
  scores.mae = absoluteError / pixels;

  // salient at t = pixels in bins t .. 255, so accumulate from the top
  double salient = 0, truePositives = 0;
  for (int t = kThresholds - 1; t >= 0; --t) {
    salient += allCount[t];
    truePositives += foregroundCount[t];
    scores.precision[t] = Precision(truePositives, salient);
    scores.recall[t] = Recall(truePositives, foreground);
  }

  scores.adaptiveThreshold = std::min(2.0 * scaledSum / pixels, scaledMax);
  double adaptiveSalient = 0, adaptiveTruePositives = 0;
  for (int y = 0; y < normalizedMap.rows; ++y) {
    const double* s = normalizedMap.ptr<double>(y);
    const unsigned char* g = binaryMask.ptr<unsigned char>(y);
    for (int x = 0; x < normalizedMap.cols; ++x) {
      if (Scaled(s[x]) >= scores.adaptiveThreshold) {
        adaptiveSalient += 1;
        if (g[x]) adaptiveTruePositives += 1;
      }
    }
  }
  scores.adaptivePrecision = Precision(adaptiveTruePositives, adaptiveSalient);
  scores.adaptiveRecall = Recall(adaptiveTruePositives, foreground);
  scores.adaptiveF = FMeasure(scores.adaptivePrecision, scores.adaptiveRecall);
  return scores;
}

MethodSummary SummarizeImages(const std::vector<ImageScores>& images) {
  MethodSummary summary;
  summary.images = static_cast<int>(images.size());
  if (images.empty()) return summary;
  for (const ImageScores& image : images) {
    summary.mae += image.mae;
    summary.adaptiveF += image.adaptiveF;
    for (int t = 0; t < kThresholds; ++t) {
      summary.precision[t] += image.precision[t];
      summary.recall[t] += image.recall[t];
    }
  }
  double n = static_cast<double>(images.size());
  summary.mae /= n;
  summary.adaptiveF /= n;
  for (int t = 0; t < kThresholds; ++t) {
    summary.precision[t] /= n;
    summary.recall[t] /= n;
    summary.f[t] = FMeasure(summary.precision[t], summary.recall[t]);
    summary.meanF += summary.f[t];
    if (summary.f[t] > summary.maxF) {
      summary.maxF = summary.f[t];
      summary.maxFThreshold = t;
    }
  }
  summary.meanF /= kThresholds;
  return summary;
}
