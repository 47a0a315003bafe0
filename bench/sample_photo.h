#pragma once
// The sample photo the micro-benchmarks time, at the size they ask for.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// The photo at path resized to cols x rows (linear), or a plain colour of that size when it
// cannot be read, so that a benchmark still runs without the samples.
inline cv::Mat SamplePhotoAt(const char* path, int cols, int rows) {
  const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
  if (photo.empty()) return cv::Mat(rows, cols, CV_8UC3, cv::Scalar(90, 120, 150));
  cv::Mat resized;
  cv::resize(photo, resized, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
  return resized;
}
