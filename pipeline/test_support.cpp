/*
 * Makes reference values and input for tests: per-channel backward differences, worked out in
 * place on two copies of a float image, and a repeatable photo of a flat disc on noisy green.
 */
#include "test_support.h"

#include <opencv2/imgproc.hpp>

namespace vistrel {

void BackwardDifferences(const cv::Mat& image, cv::Mat& dx, cv::Mat& dy) {
  CV_Assert(image.depth() == CV_32F && image.isContinuous());
  image.copyTo(dx);
  image.copyTo(dy);
  const int rows = image.rows;
  const int cols = image.cols;
  const int channels = image.channels();
  const int rowLength = cols * channels;
  float* x = dx.ptr<float>();
  float* y = dy.ptr<float>();
  // from the last element back, so every subtraction reads a value not yet overwritten
  for (int row = 0; row < rows; ++row) {
    float* line = x + static_cast<size_t>(row) * rowLength;
    for (int i = rowLength - 1; i >= channels; --i) line[i] = line[i] - line[i - channels];
    for (int i = 0; i < channels && i < rowLength; ++i) line[i] = 0.0f;
  }
  for (int row = rows - 1; row >= 1; --row) {
    float* line = y + static_cast<size_t>(row) * rowLength;
    const float* above = line - rowLength;
    for (int i = rowLength - 1; i >= 0; --i) line[i] = line[i] - above[i];
  }
  // Cleared last: row 1 has by now subtracted the original row 0, which clearing it earlier would
  // have replaced with zeros.
  for (int i = 0; i < rowLength && rows > 0; ++i) y[i] = 0.0f;
}

cv::Mat DiscOnBackground(int rows, int cols, uint64_t seed) {
  cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(40, 140, 60));
  cv::RNG rng(seed);
  cv::Mat noise(rows, cols, CV_8UC3);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
  image += noise;
  // Drawn after the noise, so the disc keeps one flat colour; 120 rows give a radius of 24.
  cv::circle(image, cv::Point(cols / 2, rows / 2), rows / 5, cv::Scalar(30, 40, 220), cv::FILLED);
  return image;
}

}  // namespace vistrel
