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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "domain_transform_kernels.h"
#include "domain_transform_lanes.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vistrel {

namespace {

// a^d in double, rounded to float.
float Power(float base, float exponent) {
  return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

}  // namespace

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

#if defined(__SSE2__)
struct Sse2Lanes {
  static constexpr int kLanes = 4;
  using Vec = __m128;
  static Vec Load(const float* p) { return _mm_loadu_ps(p); }
  static void Store(float* p, Vec v) { _mm_storeu_ps(p, v); }
  static Vec Add(Vec a, Vec b) { return _mm_add_ps(a, b); }
  static Vec Sub(Vec a, Vec b) { return _mm_sub_ps(a, b); }
  static Vec Mul(Vec a, Vec b) { return _mm_mul_ps(a, b); }
  static void Transpose(Vec* v) { _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]); }
};
#endif

// a^d element by element, evaluated in double and rounded to float. Photos give few distinct
// exponents (whole-number colour steps), so results are remembered by the exponent's bits.
void RaiseToPower(float base, cv::Mat& exponents) {
  constexpr uint32_t kCacheSize = 4096;
  // every slot starts out holding the (NaN) exponent with all bits set, and its true power
  const uint32_t startBits = 0xffffffffu;
  float startExponent;
  std::memcpy(&startExponent, &startBits, sizeof startExponent);
  std::vector<uint32_t> cachedBits(kCacheSize, startBits);
  std::vector<float> cachedPower(kCacheSize, Power(base, startExponent));
  float* e = exponents.ptr<float>();
  const size_t count = exponents.total();
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &e[i], sizeof bits);
    const uint32_t slot = (bits ^ (bits >> 13)) % kCacheSize;
    if (cachedBits[slot] != bits) {
      cachedBits[slot] = bits;
      cachedPower[slot] = Power(base, e[i]);
    }
    e[i] = cachedPower[slot];
  }
}

// The feedback coefficient a of the first of three iterations: sigma_H = sigma_s * sqrt(3) *
// 2^(3 - 1) / sqrt(4^3 - 1) and a = exp(-sqrt(2) / sigma_H).
float FirstFeedback(float sigmaSpatial) {
  const float sqrt3 = static_cast<float>(std::sqrt(3.0));
  const float sqrt63 = static_cast<float>(std::sqrt(63.0));
  const double product = static_cast<double>(sigmaSpatial) * static_cast<double>(sqrt3) * 4.0;
  const float sigmaH = static_cast<float>(product / static_cast<double>(sqrt63));
  const float sqrt2 = static_cast<float>(std::sqrt(2.0));
  const float exponent = -sqrt2 / sigmaH;
  return static_cast<float>(std::exp(static_cast<double>(exponent)));
}

// A float buffer that is not cleared when made: every float of it is written before it is read.
class Floats {
 public:
  void Make(size_t count) {
    data_.reset(new float[count]);
    size_ = count;
  }
  float* data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<float[]> data_;
  size_t size_ = 0;
};

// One image's channels as separate planes, with the weights of both passes.
struct Planes {
  int rows = 0;
  int cols = 0;
  int channels = 0;
  Floats values;         // channels x rows x cols
  Floats rowWeights;     // RowWeightsSize(rows, cols), see domain_transform_kernels.h
  Floats columnWeights;  // rows x cols

  Planes(int r, int c, int ch) : rows(r), cols(c), channels(ch) {
    values.Make(static_cast<size_t>(r) * c * ch);
    rowWeights.Make(RowWeightsSize(r, c));
    columnWeights.Make(static_cast<size_t>(r) * c);
    // the padding rows of the last block
    const size_t lastBlock = static_cast<size_t>(r / kBlockRows) * c * kBlockRows;
    std::fill(rowWeights.data() + lastBlock, rowWeights.data() + rowWeights.size(), 0.0f);
  }
  size_t PlaneSize() const { return static_cast<size_t>(rows) * cols; }
  float* Plane(int c) { return values.data() + c * PlaneSize(); }
};

template <typename T>
void SplitChannels(const T* interleaved, Planes& planes) {
  const size_t n = planes.PlaneSize();
  const int channels = planes.channels;
  for (int c = 0; c < channels; ++c) {
    float* plane = planes.Plane(c);
    for (size_t i = 0; i < n; ++i) plane[i] = static_cast<float>(interleaved[i * channels + c]);
  }
}

void MergeChannels(Planes& planes, float* interleaved) {
  const size_t n = planes.PlaneSize();
  const int channels = planes.channels;
  for (int c = 0; c < channels; ++c) {
    const float* plane = planes.Plane(c);
    for (size_t i = 0; i < n; ++i) interleaved[i * channels + c] = plane[i];
  }
}

// Rounded to the nearest level and saturated, as cv::Mat::convertTo does (it is used here, on
// one plane at a time).
void MergeChannelsRounded(Planes& planes, cv::Mat& interleaved) {
  std::vector<cv::Mat> levels(planes.channels);
  for (int c = 0; c < planes.channels; ++c) {
    cv::Mat(planes.rows, planes.cols, CV_32FC1, planes.Plane(c)).convertTo(levels[c], CV_8U);
  }
  cv::merge(levels, interleaved);
}

// Row weights in the blocked layout of the horizontal pass from a rows x cols map.
void BlockRowWeights(const cv::Mat& weights, Floats& rowWeights) {
  const int rows = weights.rows;
  const int cols = weights.cols;
  for (int y = 0; y < rows; ++y) {
    const float* w = weights.ptr<float>(y);
    float* block = rowWeights.data() + static_cast<size_t>(y / kBlockRows) * cols * kBlockRows;
    for (int x = 0; x < cols; ++x)
      block[static_cast<size_t>(x) * kBlockRows + y % kBlockRows] = w[x];
  }
}

void ColumnWeights(const cv::Mat& weights, Floats& columnWeights) {
  std::copy(weights.ptr<float>(), weights.ptr<float>() + weights.total(), columnWeights.data());
}

FilterKernels FastestKernels() { return FilterKernelsAt(FilterKernelCount() - 1); }

// Three iterations of a horizontal and a vertical pass; halving sigma squares every weight. The
// channels do not interact, and each step of a pass only needs the rows it reads finished, so
// the work goes over the image a block of rows at a time, down and up, every visit doing all it
// can while the block is in cache (six visits for the nine passes):
//   down: horizontal 0, top-to-bottom 0     up: bottom-to-top 0, horizontal 1
//   down: top-to-bottom 1                   up: bottom-to-top 1, horizontal 2
//   down: top-to-bottom 2                   up: bottom-to-top 2
// On the way up, a block's horizontal pass waits until the block above has taken its
// bottom-to-top step, which reads the block's first row. The weights of a block are squared just
// before their first use in the next iteration.
void Iterate(Planes& planes, const FilterKernels& kernels) {
  const int rows = planes.rows;
  const int cols = planes.cols;
  const int blocks = (rows + kBlockRows - 1) / kBlockRows;
  std::vector<float> scratch(static_cast<size_t>(cols) * kBlockRows);
  const auto firstRow = [](int b) { return b * kBlockRows; };
  const auto endRow = [rows](int b) { return std::min(rows, (b + 1) * kBlockRows); };
  float* rowWeights = planes.rowWeights.data();
  float* columnWeights = planes.columnWeights.data();
  const size_t blockWeights = static_cast<size_t>(cols) * kBlockRows;
  const auto horizontal = [&](int b, bool squareFirst) {
    if (squareFirst) kernels.square(rowWeights + b * blockWeights, blockWeights);
    for (int c = 0; c < planes.channels; ++c) {
      kernels.horizontalBlock(planes.Plane(c), rowWeights, rows, cols, b, scratch.data());
    }
  };
  const auto down = [&](int b, bool squareFirst) {
    if (squareFirst) {
      kernels.square(columnWeights + static_cast<size_t>(firstRow(b)) * cols,
                     static_cast<size_t>(endRow(b) - firstRow(b)) * cols);
    }
    for (int c = 0; c < planes.channels; ++c) {
      kernels.down(planes.Plane(c), columnWeights, cols, firstRow(b), endRow(b));
    }
  };
  const auto up = [&](int b) {
    for (int c = 0; c < planes.channels; ++c) {
      kernels.up(planes.Plane(c), columnWeights, rows, cols, firstRow(b), endRow(b));
    }
  };
  for (int b = 0; b < blocks; ++b) {
    horizontal(b, false);
    down(b, false);
  }
  for (int iteration = 1; iteration <= 3; ++iteration) {
    const bool last = iteration == 3;
    for (int b = blocks - 1; b >= 0; --b) {
      up(b);
      if (!last && b + 1 < blocks) horizontal(b + 1, true);
    }
    if (last) break;
    horizontal(0, true);
    for (int b = 0; b < blocks; ++b) down(b, true);
  }
}

// The summed absolute level steps of row y over all channels, to the left neighbour (sumX; 0 at
// x = 0) and to the row above (sumY; 0 on row 0). Whole numbers up to 255 x channels.
void LevelSteps(const std::vector<cv::Mat>& levels, int y, uint16_t* sumX, uint16_t* sumY) {
  const int cols = levels[0].cols;
  std::fill(sumX, sumX + cols, 0);
  std::fill(sumY, sumY + cols, 0);
  for (const cv::Mat& level : levels) {
    const unsigned char* here = level.ptr<unsigned char>(y);
    const unsigned char* above = level.ptr<unsigned char>(y > 0 ? y - 1 : y);
    int x = 1;
#if defined(__SSE2__)
    // sixteen columns at a time: |a - b| of bytes is (a -sat b) | (b -sat a)
    const __m128i zero = _mm_setzero_si128();
    const auto add = [zero](uint16_t* sum, __m128i a, __m128i b) {
      const __m128i d = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
      __m128i* lo = reinterpret_cast<__m128i*>(sum);
      _mm_storeu_si128(lo, _mm_add_epi16(_mm_loadu_si128(lo), _mm_unpacklo_epi8(d, zero)));
      _mm_storeu_si128(lo + 1, _mm_add_epi16(_mm_loadu_si128(lo + 1), _mm_unpackhi_epi8(d, zero)));
    };
    for (; x + 16 <= cols; x += 16) {
      const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + x));
      add(sumX + x, h, _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + x - 1)));
      add(sumY + x, h, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x)));
    }
#endif
    for (; x < cols; ++x) {
      sumX[x] = static_cast<uint16_t>(sumX[x] + std::abs(here[x] - here[x - 1]));
      sumY[x] = static_cast<uint16_t>(sumY[x] + std::abs(here[x] - above[x]));
    }
    sumY[0] = static_cast<uint16_t>(sumY[0] + std::abs(here[0] - above[0]));
  }
}

// The weights a^d of an 8-bit image straight from its levels (one 8-bit plane per channel):
// the summed absolute differences are whole numbers from 0 to 255 x channels, so each a^d is
// computed once per distinct sum, exactly as the float image would give it.
void WeightsFromLevels(const std::vector<cv::Mat>& levels, float sigmaSpatial, float sigmaRange,
                       Planes& planes) {
  const int rows = planes.rows;
  const int cols = planes.cols;
  const int channels = planes.channels;
  // the sums are kept in 16 bits
  CV_Assert(channels <= 65535 / 255);
  const float ratio = sigmaSpatial / sigmaRange;
  const float feedback = FirstFeedback(sigmaSpatial);
  std::vector<float> power(static_cast<size_t>(255) * channels + 1);
  for (size_t s = 0; s < power.size(); ++s) {
    power[s] = Power(feedback, ratio * static_cast<float>(s) + 1.0f);
  }
  std::vector<uint16_t> sumX(cols), sumY(cols);
  for (int y = 0; y < rows; ++y) {
    LevelSteps(levels, y, sumX.data(), sumY.data());
    float* block = planes.rowWeights.data() +
                   static_cast<size_t>(y / kBlockRows) * cols * kBlockRows + y % kBlockRows;
    float* column = planes.columnWeights.data() + static_cast<size_t>(y) * cols;
    for (int x = 0; x < cols; ++x) {
      block[static_cast<size_t>(x) * kBlockRows] = power[sumX[x]];
      column[x] = power[sumY[x]];
    }
  }
}

}  // namespace

void RecursiveFilterHorizontal(cv::Mat& image, const cv::Mat& weights) {
  CV_Assert(image.depth() == CV_32F && image.isContinuous() && weights.isContinuous());
  CV_Assert(weights.type() == CV_32FC1 && weights.size() == image.size());
  Planes planes(image.rows, image.cols, image.channels());
  SplitChannels(image.ptr<float>(), planes);
  BlockRowWeights(weights, planes.rowWeights);
  std::vector<float> scratch(static_cast<size_t>(image.cols) * kBlockRows);
  const FilterKernels kernels = FastestKernels();
  for (int c = 0; c < planes.channels; ++c) {
    kernels.horizontal(planes.Plane(c), planes.rowWeights.data(), image.rows, image.cols,
                       scratch.data());
  }
  MergeChannels(planes, image.ptr<float>());
}

void RecursiveFilterVertical(cv::Mat& image, const cv::Mat& weights) {
  CV_Assert(image.depth() == CV_32F && image.isContinuous() && weights.isContinuous());
  CV_Assert(weights.type() == CV_32FC1 && weights.size() == image.size());
  Planes planes(image.rows, image.cols, image.channels());
  SplitChannels(image.ptr<float>(), planes);
  const FilterKernels kernels = FastestKernels();
  for (int c = 0; c < planes.channels; ++c) {
    kernels.vertical(planes.Plane(c), weights.ptr<float>(), image.rows, image.cols);
  }
  MergeChannels(planes, image.ptr<float>());
}

void DomainTransformFilter(const cv::Mat& input, cv::Mat& output, float sigmaSpatial,
                           float sigmaRange) {
  CV_Assert(input.depth() == CV_32F && input.isContinuous());
  cv::Mat weightsH, weightsV;
  DomainTransformDerivatives(input, sigmaSpatial, sigmaRange, weightsH, weightsV);
  const float feedback = FirstFeedback(sigmaSpatial);
  RaiseToPower(feedback, weightsH);
  RaiseToPower(feedback, weightsV);

  Planes planes(input.rows, input.cols, input.channels());
  SplitChannels(input.ptr<float>(), planes);
  BlockRowWeights(weightsH, planes.rowWeights);
  ColumnWeights(weightsV, planes.columnWeights);
  weightsH.release();
  weightsV.release();
  Iterate(planes, FastestKernels());
  if (output.data != input.data) output.create(input.rows, input.cols, input.type());
  MergeChannels(planes, output.ptr<float>());
}

void DomainTransformFilterLevels(const cv::Mat& input, cv::Mat& output, float sigmaSpatial,
                                 float sigmaRange) {
  CV_Assert(input.depth() == CV_8U && input.isContinuous());
  Planes planes(input.rows, input.cols, input.channels());
  std::vector<cv::Mat> levels;
  cv::split(input, levels);
  WeightsFromLevels(levels, sigmaSpatial, sigmaRange, planes);
  for (int c = 0; c < planes.channels; ++c) {
    cv::Mat plane(planes.rows, planes.cols, CV_32FC1, planes.Plane(c));
    levels[c].convertTo(plane, CV_32F);
  }
  Iterate(planes, FastestKernels());
  MergeChannelsRounded(planes, output);
}

int FilterKernelCount() {
  int count = 1;
#if defined(__SSE2__)
  ++count;
#endif
#if defined(VISTREL_AVX2_KERNELS)
  if (__builtin_cpu_supports("avx2")) ++count;
#endif
  return count;
}

FilterKernels FilterKernelsAt(int i) {
  CV_Assert(i >= 0 && i < FilterKernelCount());
  if (i == 0) return PlaneKernels<ScalarLanes>::Kernels();
#if defined(__SSE2__)
  if (i == 1) return PlaneKernels<Sse2Lanes>::Kernels();
#endif
#if defined(VISTREL_AVX2_KERNELS)
  return Avx2FilterKernels();
#else
  return PlaneKernels<ScalarLanes>::Kernels();
#endif
}

}  // namespace vistrel
