// A working size for large photos: the photo shrunk by area averaging for the analysis, and the
// map brought back by a guided filter fitted at the working size and applied at full size.

#include "work_size.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace vistrel {

bool NeedsWorkSize(cv::Size photo, int workSize) {
  return workSize > 0 && std::max(photo.width, photo.height) > workSize;
}

cv::Size WorkingSizeOf(cv::Size photo, int workSize) {
  const int longest = std::max(photo.width, photo.height);
  const double scale = static_cast<double>(workSize) / longest;
  const auto side = [&](int length) {
    return length == longest ? workSize
                             : std::max(1, static_cast<int>(std::lround(length * scale)));
  };
  return cv::Size(side(photo.width), side(photo.height));
}

cv::Mat ShrinkToWorkSize(const cv::Mat& photo, int workSize) {
  CV_Assert(photo.type() == CV_8UC3 && !photo.empty() && workSize > 0);
  cv::Mat small;
  cv::resize(photo, small, WorkingSizeOf(photo.size(), workSize), 0, 0, cv::INTER_AREA);
  return small;
}

namespace {

// The mean over the (2 radius + 1)^2 window around each pixel, the border mirrored.
cv::Mat BoxMean(const cv::Mat& image, int radius) {
  cv::Mat mean;
  cv::boxFilter(image, mean, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1),
                true, cv::BORDER_REFLECT);
  return mean;
}

// Products of channel pairs of a three-channel image: c0 c0, c0 c1, c0 c2, c1 c1, c1 c2, c2 c2.
cv::Mat ChannelProducts(const cv::Mat& guide) {
  cv::Mat products(guide.size(), CV_32FC(6));
  for (int y = 0; y < guide.rows; ++y) {
    const float* g = guide.ptr<float>(y);
    float* p = products.ptr<float>(y);
    for (int x = 0; x < guide.cols; ++x, g += 3, p += 6) {
      p[0] = g[0] * g[0];
      p[1] = g[0] * g[1];
      p[2] = g[0] * g[2];
      p[3] = g[1] * g[1];
      p[4] = g[1] * g[2];
      p[5] = g[2] * g[2];
    }
  }
  return products;
}

// Where a full-size position falls between two pixels of a smaller side: the pixel centres line
// up as in a bilinear enlargement, the border pixels held.
struct Tap {
  int low = 0;
  int high = 0;
  float share = 0.0f;  // weight of high
};

std::vector<Tap> Taps(int fullLength, int smallLength) {
  std::vector<Tap> taps(fullLength);
  const double ratio = static_cast<double>(smallLength) / fullLength;
  for (int i = 0; i < fullLength; ++i) {
    const double at = std::clamp((i + 0.5) * ratio - 0.5, 0.0, smallLength - 1.0);
    Tap& tap = taps[i];
    tap.low = static_cast<int>(at);
    tap.high = std::min(tap.low + 1, smallLength - 1);
    tap.share = static_cast<float>(at - tap.low);
  }
  return taps;
}

constexpr int kCoefficients = 4;  // three colour weights and the offset

// One small row of coefficients stretched along the full width, one plane per coefficient.
void StretchRow(const float* coefficients, const std::vector<Tap>& columns, float* planes) {
  const size_t cols = columns.size();
  for (size_t x = 0; x < cols; ++x) {
    const Tap& tap = columns[x];
    const float* low = coefficients + kCoefficients * tap.low;
    const float* high = coefficients + kCoefficients * tap.high;
    for (int k = 0; k < kCoefficients; ++k) {
      planes[k * cols + x] = low[k] + (high[k] - low[k]) * tap.share;
    }
  }
}

// One full row of the map: the coefficients of the two small rows around it blended by share,
// applied to the row's colours, rounded and saturated to levels. Built for AVX2 as well, chosen at
// run time (the same operations in wider lanes, the same bits).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VISTREL_WITH_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define VISTREL_WITH_AVX2_CLONE
#endif
VISTREL_WITH_AVX2_CLONE void BlendRow(const float* __restrict lo, const float* __restrict hi,
                                      float share, const unsigned char* __restrict blue,
                                      const unsigned char* __restrict green,
                                      const unsigned char* __restrict red, int cols,
                                      unsigned char* __restrict out) {
  const size_t plane = static_cast<size_t>(cols);
  for (size_t x = 0; x < plane; ++x) {
    const float w0 = lo[x] + (hi[x] - lo[x]) * share;
    const float w1 = lo[plane + x] + (hi[plane + x] - lo[plane + x]) * share;
    const float w2 = lo[2 * plane + x] + (hi[2 * plane + x] - lo[2 * plane + x]) * share;
    const float offset = lo[3 * plane + x] + (hi[3 * plane + x] - lo[3 * plane + x]) * share;
    const float level = w0 * static_cast<float>(blue[x]) + w1 * static_cast<float>(green[x]) +
                        w2 * static_cast<float>(red[x]) + offset + 0.5f;
    out[x] = static_cast<unsigned char>(static_cast<int>(std::min(std::max(level, 0.0f), 255.0f)));
  }
}

}  // namespace

cv::Mat GuidedFilterCoefficients(const cv::Mat& guide, const cv::Mat& map, int radius, float eps) {
  CV_Assert(guide.type() == CV_32FC3 && map.type() == CV_32FC1 && guide.size() == map.size());
  const cv::Mat meanGuide = BoxMean(guide, radius);
  const cv::Mat meanMap = BoxMean(map, radius);
  const cv::Mat meanProducts = BoxMean(ChannelProducts(guide), radius);
  cv::Mat guideTimesMap;
  cv::multiply(guide, cv::Scalar::all(1.0), guideTimesMap);
  for (int y = 0; y < guide.rows; ++y) {
    const float* m = map.ptr<float>(y);
    float* gm = guideTimesMap.ptr<float>(y);
    for (int x = 0; x < guide.cols; ++x, gm += 3) {
      gm[0] *= m[x];
      gm[1] *= m[x];
      gm[2] *= m[x];
    }
  }
  const cv::Mat meanGuideTimesMap = BoxMean(guideTimesMap, radius);

  cv::Mat coefficients(guide.size(), CV_32FC(kCoefficients));
  for (int y = 0; y < guide.rows; ++y) {
    const float* mi = meanGuide.ptr<float>(y);
    const float* mp = meanMap.ptr<float>(y);
    const float* mii = meanProducts.ptr<float>(y);
    const float* mip = meanGuideTimesMap.ptr<float>(y);
    float* c = coefficients.ptr<float>(y);
    for (int x = 0; x < guide.cols; ++x, mi += 3, mii += 6, mip += 3, c += kCoefficients) {
      // the window's colour covariance, regularised, and the colours' covariance with the map
      const float s00 = mii[0] - mi[0] * mi[0] + eps;
      const float s01 = mii[1] - mi[0] * mi[1];
      const float s02 = mii[2] - mi[0] * mi[2];
      const float s11 = mii[3] - mi[1] * mi[1] + eps;
      const float s12 = mii[4] - mi[1] * mi[2];
      const float s22 = mii[5] - mi[2] * mi[2] + eps;
      const float v0 = mip[0] - mi[0] * mp[x];
      const float v1 = mip[1] - mi[1] * mp[x];
      const float v2 = mip[2] - mi[2] * mp[x];
      // the symmetric 3 x 3 system solved by its adjugate
      const float i00 = s11 * s22 - s12 * s12;
      const float i01 = s02 * s12 - s01 * s22;
      const float i02 = s01 * s12 - s02 * s11;
      const float i11 = s00 * s22 - s02 * s02;
      const float i12 = s01 * s02 - s00 * s12;
      const float i22 = s00 * s11 - s01 * s01;
      const float determinant = s00 * i00 + s01 * i01 + s02 * i02;
      const float a0 = (i00 * v0 + i01 * v1 + i02 * v2) / determinant;
      const float a1 = (i01 * v0 + i11 * v1 + i12 * v2) / determinant;
      const float a2 = (i02 * v0 + i12 * v1 + i22 * v2) / determinant;
      c[0] = a0;
      c[1] = a1;
      c[2] = a2;
      c[3] = mp[x] - (a0 * mi[0] + a1 * mi[1] + a2 * mi[2]);
    }
  }
  return BoxMean(coefficients, radius);
}

cv::Mat BringMapBack(const cv::Mat& smallMap, const cv::Mat& smallPhoto, const cv::Mat& photo,
                     const GuidedUpsampling& settings) {
  CV_Assert(smallMap.type() == CV_8UC1 && smallPhoto.type() == CV_8UC3 && photo.type() == CV_8UC3 &&
            smallMap.size() == smallPhoto.size());
  cv::Mat guide;
  smallPhoto.convertTo(guide, CV_32F, 1.0 / 255.0);
  cv::Mat map;
  smallMap.convertTo(map, CV_32F);
  cv::Mat coefficients = GuidedFilterCoefficients(guide, map, settings.radius, settings.eps);
  // the colour weights apply to the full photo's levels: divided by 255 once here
  for (int y = 0; y < coefficients.rows; ++y) {
    float* c = coefficients.ptr<float>(y);
    for (int x = 0; x < coefficients.cols; ++x, c += kCoefficients) {
      for (int k = 0; k < 3; ++k) c[k] /= 255.0f;
    }
  }

  const int rows = photo.rows;
  const int cols = photo.cols;
  const std::vector<Tap> rowTaps = Taps(rows, smallMap.rows);
  const std::vector<Tap> columnTaps = Taps(cols, smallMap.cols);
  // two small rows stretched along the full width; a full row blends them
  std::vector<float> stretched[2] = {std::vector<float>(kCoefficients * cols),
                                     std::vector<float>(kCoefficients * cols)};
  int stretchedRow[2] = {-1, -1};
  std::vector<unsigned char> blue(cols), green(cols), red(cols);
  cv::Mat result(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y) {
    const Tap& tap = rowTaps[y];
    // rows go down: the high row of the last full row is often this one's low row
    if (stretchedRow[0] != tap.low && stretchedRow[1] == tap.low) {
      std::swap(stretched[0], stretched[1]);
      std::swap(stretchedRow[0], stretchedRow[1]);
    }
    if (stretchedRow[0] != tap.low) {
      StretchRow(coefficients.ptr<float>(tap.low), columnTaps, stretched[0].data());
      stretchedRow[0] = tap.low;
    }
    if (stretchedRow[1] != tap.high) {
      StretchRow(coefficients.ptr<float>(tap.high), columnTaps, stretched[1].data());
      stretchedRow[1] = tap.high;
    }
    // the row's colours as three planes, so that the blend runs in vector lanes
    cv::Mat planes[3] = {cv::Mat(1, cols, CV_8UC1, blue.data()),
                         cv::Mat(1, cols, CV_8UC1, green.data()),
                         cv::Mat(1, cols, CV_8UC1, red.data())};
    cv::split(photo.row(y), planes);
    BlendRow(stretched[0].data(), stretched[1].data(), tap.share, blue.data(), green.data(),
             red.data(), cols, result.ptr<unsigned char>(y));
  }
  return result;
}

}  // namespace vistrel
