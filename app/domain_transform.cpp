// Edge-preserving smoothing by the recursive-filter form of the domain transform.
//
// Each pixel step gets a feedback weight a^d, where d = 1 + (sigma_s / sigma_r) * (sum of the
// absolute colour differences across the step): flat areas (d near 1) are averaged with weights
// near a, just below 1, while a strong edge makes d large and the weight vanish, so the two sides
// stay apart. Three iterations halve the filter's sigma each time, which squares the weights.

#include "domain_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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
  for (int i = 0; i < rowLength && rows > 0; ++i) y[i] = 0.0f;
}

void DomainTransformDerivatives(const cv::Mat& image, float sigmaSpatial, float sigmaRange,
                                cv::Mat& dH, cv::Mat& dV) {
  CV_Assert(image.depth() == CV_32F && image.isContinuous());
  dH.create(image.rows, image.cols, CV_32FC1);
  dV.create(image.rows, image.cols, CV_32FC1);
  const float ratio = sigmaSpatial / sigmaRange;
  const int rows = image.rows;
  const int cols = image.cols;
  const int channels = image.channels();
  // the backward differences are formed on the fly: the same float subtractions, no copies
  for (int y = 0; y < rows; ++y) {
    const float* here = image.ptr<float>(y);
    const float* above = y > 0 ? image.ptr<float>(y - 1) : nullptr;
    float* h = dH.ptr<float>(y);
    float* v = dV.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      float sumX = 0.0f;
      float sumY = 0.0f;
      for (int c = 0; c < channels; ++c) {
        const int i = x * channels + c;
        if (x > 0) sumX += std::fabs(here[i] - here[i - channels]);
        if (above != nullptr) sumY += std::fabs(here[i] - above[i]);
      }
      h[x] = ratio * sumX + 1.0f;
      v[x] = ratio * sumY + 1.0f;
    }
  }
}

namespace {

// Rows swept together: each row's recursion is a chain of dependent steps, so several rows side
// by side keep the processor busy.
constexpr int kRowBlock = 4;

void SweepRowsLeftToRight(float* const* f, const float* const* w, int rowCount, int cols,
                          int channels) {
  for (int x = 1; x < cols; ++x) {
    for (int r = 0; r < rowCount; ++r) {
      const float a = w[r][x];
      float* here = f[r] + x * channels;
      const float* left = here - channels;
      for (int c = 0; c < channels; ++c) here[c] = here[c] + a * (left[c] - here[c]);
    }
  }
}

void SweepRowsRightToLeft(float* const* f, const float* const* w, int rowCount, int cols,
                          int channels) {
  for (int x = cols - 2; x >= 0; --x) {
    for (int r = 0; r < rowCount; ++r) {
      const float a = w[r][x + 1];
      float* here = f[r] + x * channels;
      const float* right = here + channels;
      for (int c = 0; c < channels; ++c) here[c] = here[c] + a * (right[c] - here[c]);
    }
  }
}

// One row step of the vertical pass: here += a * (neighbour - here), a per pixel.
void BlendRow(float* here, const float* neighbour, const float* weights, float* expanded, int cols,
              int channels) {
  if (channels == 1) {
    expanded = const_cast<float*>(weights);
  } else {
    for (int x = 0; x < cols; ++x) {
      for (int c = 0; c < channels; ++c) expanded[x * channels + c] = weights[x];
    }
  }
  const int rowLength = cols * channels;
  for (int i = 0; i < rowLength; ++i) here[i] = here[i] + expanded[i] * (neighbour[i] - here[i]);
}

}  // namespace

void RecursiveFilterHorizontal(cv::Mat& image, const cv::Mat& weights) {
  CV_Assert(image.depth() == CV_32F && image.isContinuous() && weights.isContinuous());
  const int channels = image.channels();
  for (int row = 0; row < image.rows; row += kRowBlock) {
    const int rowCount = std::min(kRowBlock, image.rows - row);
    float* f[kRowBlock];
    const float* w[kRowBlock];
    for (int r = 0; r < rowCount; ++r) {
      f[r] = image.ptr<float>(row + r);
      w[r] = weights.ptr<float>(row + r);
    }
    SweepRowsLeftToRight(f, w, rowCount, image.cols, channels);
    SweepRowsRightToLeft(f, w, rowCount, image.cols, channels);
  }
}

void RecursiveFilterVertical(cv::Mat& image, const cv::Mat& weights) {
  CV_Assert(image.depth() == CV_32F && image.isContinuous() && weights.isContinuous());
  const int rows = image.rows;
  const int cols = image.cols;
  const int channels = image.channels();
  // whole rows at a time, with the weights spread over the channels, so the loop runs over
  // contiguous memory
  std::vector<float> expanded(static_cast<size_t>(cols) * channels);
  for (int y = 1; y < rows; ++y) {
    BlendRow(image.ptr<float>(y), image.ptr<float>(y - 1), weights.ptr<float>(y), expanded.data(),
             cols, channels);
  }
  for (int y = rows - 2; y >= 0; --y) {
    BlendRow(image.ptr<float>(y), image.ptr<float>(y + 1), weights.ptr<float>(y + 1),
             expanded.data(), cols, channels);
  }
}

namespace {

// a^d element by element, evaluated in double and rounded to float. Photos give few distinct
// exponents (whole-number colour steps), so results are remembered by the exponent's bits.
void RaiseToPower(float base, cv::Mat& exponents) {
  constexpr uint32_t kCacheSize = 4096;
  // every slot starts out holding the (NaN) exponent with all bits set, and its true power
  const uint32_t startBits = 0xffffffffu;
  float startExponent;
  std::memcpy(&startExponent, &startBits, sizeof startExponent);
  std::vector<uint32_t> cachedBits(kCacheSize, startBits);
  std::vector<float> cachedPower(
      kCacheSize,
      static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(startExponent))));
  float* e = exponents.ptr<float>();
  const size_t count = exponents.total();
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &e[i], sizeof bits);
    const uint32_t slot = (bits ^ (bits >> 13)) % kCacheSize;
    if (cachedBits[slot] != bits) {
      cachedBits[slot] = bits;
      cachedPower[slot] =
          static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(e[i])));
    }
    e[i] = cachedPower[slot];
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

}  // namespace vistrel
