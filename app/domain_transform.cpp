// Edge-preserving smoothing by the recursive-filter form of the domain transform.
//
// Each pixel step gets a feedback weight a^d, where d = 1 + (sigma_s / sigma_r) * (sum of the
// absolute colour differences across the step): flat areas (d near 1) are averaged with weights
// near a, just below 1, while a strong edge makes d large and the weight vanish, so the two sides
// stay apart. Three iterations halve the filter's sigma each time, which squares the weights.

#include "domain_transform.h"

#include <cmath>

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
  for (int i = 0; i < rowLength && rows > 0; ++i) y[i] = 0.0f;
}

void DomainTransformDerivatives(const cv::Mat& image, float sigmaSpatial, float sigmaRange,
                                cv::Mat& dH, cv::Mat& dV) {
  cv::Mat dx, dy;
  BackwardDifferences(image, dx, dy);
  dH.create(image.rows, image.cols, CV_32FC1);
  dV.create(image.rows, image.cols, CV_32FC1);
  const float ratio = sigmaSpatial / sigmaRange;
  const int channels = image.channels();
  const size_t pixelCount = image.total();
  const float* x = dx.ptr<float>();
  const float* y = dy.ptr<float>();
  float* h = dH.ptr<float>();
  float* v = dV.ptr<float>();
  for (size_t p = 0; p < pixelCount; ++p) {
    float sumX = 0.0f;
    float sumY = 0.0f;
    for (int c = 0; c < channels; ++c) {
      sumX += std::fabs(x[p * channels + c]);
      sumY += std::fabs(y[p * channels + c]);
    }
    h[p] = ratio * sumX + 1.0f;
    v[p] = ratio * sumY + 1.0f;
  }
}

void RecursiveFilterHorizontal(cv::Mat& image, const cv::Mat& weights) {
  CV_Assert(image.depth() == CV_32F && image.isContinuous() && weights.isContinuous());
  const int cols = image.cols;
  const int channels = image.channels();
  for (int row = 0; row < image.rows; ++row) {
    float* f = image.ptr<float>(row);
    const float* w = weights.ptr<float>(row);
    for (int x = 1; x < cols; ++x) {
      const float a = w[x];
      float* here = f + x * channels;
      const float* left = here - channels;
      for (int c = 0; c < channels; ++c) here[c] = here[c] + a * (left[c] - here[c]);
    }
    for (int x = cols - 2; x >= 0; --x) {
      const float a = w[x + 1];
      float* here = f + x * channels;
      const float* right = here + channels;
      for (int c = 0; c < channels; ++c) here[c] = here[c] + a * (right[c] - here[c]);
    }
  }
}

void RecursiveFilterVertical(cv::Mat& image, const cv::Mat& weights) {
  CV_Assert(image.depth() == CV_32F && image.isContinuous() && weights.isContinuous());
  const int rows = image.rows;
  const int cols = image.cols;
  const int channels = image.channels();
  // whole rows at a time, so the loops run over contiguous memory
  for (int y = 1; y < rows; ++y) {
    float* here = image.ptr<float>(y);
    const float* above = image.ptr<float>(y - 1);
    const float* w = weights.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      const float a = w[x];
      for (int i = x * channels; i < (x + 1) * channels; ++i) {
        here[i] = here[i] + a * (above[i] - here[i]);
      }
    }
  }
  for (int y = rows - 2; y >= 0; --y) {
    float* here = image.ptr<float>(y);
    const float* below = image.ptr<float>(y + 1);
    const float* w = weights.ptr<float>(y + 1);
    for (int x = 0; x < cols; ++x) {
      const float a = w[x];
      for (int i = x * channels; i < (x + 1) * channels; ++i) {
        here[i] = here[i] + a * (below[i] - here[i]);
      }
    }
  }
}

namespace {

// a^d element by element, evaluated in double and rounded to float.
void RaiseToPower(float base, cv::Mat& exponents) {
  float* e = exponents.ptr<float>();
  const size_t count = exponents.total();
  for (size_t i = 0; i < count; ++i) {
    e[i] = static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(e[i])));
  }
}

void Square(cv::Mat& values) {
  float* v = values.ptr<float>();
  const size_t count = values.total();
  for (size_t i = 0; i < count; ++i) v[i] = v[i] * v[i];
}

}  // namespace

void DomainTransformFilter(const cv::Mat& input, cv::Mat& output, float sigmaSpatial,
                           float sigmaRange) {
  CV_Assert(input.depth() == CV_32F && input.isContinuous());
  cv::Mat weightsH, weightsV;
  DomainTransformDerivatives(input, sigmaSpatial, sigmaRange, weightsH, weightsV);
  if (output.data != input.data) input.copyTo(output);

  // the first of three iterations: sigma_H = sigma_s * sqrt(3) * 2^(3-1) / sqrt(4^3 - 1)
  const float sqrt3 = static_cast<float>(std::sqrt(3.0));
  const float sqrt63 = static_cast<float>(std::sqrt(63.0));
  const double product = static_cast<double>(sigmaSpatial) * static_cast<double>(sqrt3) * 4.0;
  const float sigmaH = static_cast<float>(product / static_cast<double>(sqrt63));
  const float sqrt2 = static_cast<float>(std::sqrt(2.0));
  const float exponent = -sqrt2 / sigmaH;
  const float feedback = static_cast<float>(std::exp(static_cast<double>(exponent)));

  RaiseToPower(feedback, weightsH);
  RaiseToPower(feedback, weightsV);
  for (int iteration = 0; iteration < 3; ++iteration) {
    if (iteration > 0) {
      // halving sigma squares every weight
      Square(weightsH);
      Square(weightsV);
    }
    RecursiveFilterHorizontal(output, weightsH);
    RecursiveFilterVertical(output, weightsV);
  }
}
