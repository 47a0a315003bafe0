// Region saliency cues of one segmentation scale.
//
// A region stands out when its colour differs from that of the other regions, weighted by their
// area and by how close they are; the contrast is then weighted by a location prior (central
// regions up, regions on the image frame down and, at the coarser scales, large off-centre
// regions down) and smoothed over regions of similar colour nearby. Arithmetic is single
// precision with every intermediate stored as a float; exponentials and square roots are taken
// in double on a float argument and rounded back, so the scores are reproducible bit for bit.
//
// Memory: the colour distances and contrast weights of all pairs are kept in two n x n matrices
// while they fit the budget given to AllocCueBuffers. Beyond it both are recomputed from the Lab
// colours and the region centroids where they are needed, in the same order and with the same
// operations, so the scores do not depend on which way was taken.
#include "region_cues.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "normalize_scores.h"

namespace vistrel {

namespace {

static_assert(cv::COLOR_RGB2Lab == 45, "8-bit RGB to CIE L*a*b* conversion");

float ExpF(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float SqrtF(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

// What one scale reads besides the work buffers.
struct ScaleInput {
  const RegionList& regions;
  int n;
  int width;
  int height;
  float pixelCount;
  float sigma;
  const unsigned char* lab;  // 3 bytes per region: L*, a*, b*
};

void ConvertColoursToLab(const unsigned char* regionColours, int n, CueBuffers& buffers) {
  buffers.rgbColumn.create(n, 1, CV_8UC3);
  std::copy(regionColours, regionColours + 3 * n, buffers.rgbColumn.ptr<unsigned char>());
  cv::cvtColor(buffers.rgbColumn, buffers.labColumn, cv::COLOR_RGB2Lab);
}

// Squared Lab distance with the chroma weighted 8 times the lightness, capped at 320^2.
float ColourDistance(const ScaleInput& in, int i, int j) {
  const unsigned char* ci = in.lab + 3 * i;
  const unsigned char* cj = in.lab + 3 * j;
  const float dL = static_cast<float>(ci[0]) - static_cast<float>(cj[0]);
  const float da = static_cast<float>(ci[1]) - static_cast<float>(cj[1]);
  const float db = static_cast<float>(ci[2]) - static_cast<float>(cj[2]);
  const float chroma = da * da + db * db;
  return std::min(dL * dL + 8.0f * chroma, 102400.0f);
}

// Centroid distance of a pair, always asked of the lower-indexed region so that both ways of
// computing the pair values see the very same number.
float PairDistance(const ScaleInput& in, int i, int j) {
  return in.regions[std::min(i, j)]->TransformedDistance(
      in.regions[std::max(i, j)], static_cast<float>(in.width), static_cast<float>(in.height));
}

// Contrast of a pair: colour difference, fading with spatial distance.
float ContrastWeight(const ScaleInput& in, float colourDistance, int i, int j) {
  const float d = PairDistance(in, i, j);
  return SqrtF(colourDistance) * ExpF(-(d / in.sigma));
}

// Copies the upper triangle of an n x n matrix into the lower one, in tiles so that both the
// reads and the writes stay in cache.
void MirrorUpperTriangle(float* m, size_t n) {
  const size_t tile = 64;
  for (size_t i0 = 0; i0 < n; i0 += tile) {
    for (size_t j0 = i0; j0 < n; j0 += tile) {
      for (size_t i = i0; i < std::min(n, i0 + tile); ++i)
        for (size_t j = std::max(j0, i + 1); j < std::min(n, j0 + tile); ++j)
          m[j * n + i] = m[i * n + j];
    }
  }
}

void FillPairMatrices(const ScaleInput& in, CueBuffers& buffers) {
  const size_t n = static_cast<size_t>(in.n);
  float* D = buffers.colorDistance.data();
  float* C = buffers.contrastWeight.data();
  std::fill(D, D + n * n, 0.0f);
  std::fill(C, C + n * n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const float dij = ColourDistance(in, static_cast<int>(i), static_cast<int>(j));
      const float cij = ContrastWeight(in, dij, static_cast<int>(i), static_cast<int>(j));
      D[i * n + j] = dij;
      C[i * n + j] = cij;
    }
  }
  MirrorUpperTriangle(D, n);
  MirrorUpperTriangle(C, n);
}

void ComputeAreas(const ScaleInput& in, CueBuffers& buffers) {
  for (int i = 0; i < in.n; ++i) {
    buffers.areaRatio[i] = static_cast<float>(in.regions[i]->Size()) / in.pixelCount;
    buffers.areaRoot[i] = SqrtF(buffers.areaRatio[i]);
  }
}

// Mean location weight of each region, floored at 0.
void LocationWeight(const ScaleInput& in, const int* labels, const float* location,
                    CueBuffers& buffers) {
  std::fill(buffers.centerMean.begin(), buffers.centerMean.begin() + in.n, 0.0f);
  const size_t pixels = static_cast<size_t>(in.width) * in.height;
  for (size_t p = 0; p < pixels; ++p) buffers.centerMean[labels[p]] += location[p];
  for (int i = 0; i < in.n; ++i) {
    const float m = buffers.centerMean[i] / static_cast<float>(in.regions[i]->Size());
    const float v = m > 0.0f ? m : 0.0f;
    buffers.centerMean[i] = v;
    buffers.priorWeight[i] = v;
  }
}

// Off-centre regions larger than four times the mean region area fade with their size.
void SizeWeight(const ScaleInput& in, CueBuffers& buffers) {
  for (int i = 0; i < in.n; ++i) {
    const float v = buffers.centerMean[i];
    if (!(v < 0.5f)) continue;
    const float excess = 2.0f - SqrtF(buffers.areaRatio[i] * static_cast<float>(in.n));
    buffers.priorWeight[i] = v * ExpF(std::min(0.0f, excess));
  }
}

// Regions with many pixels in the two-pixel image frame are halved at most. Frame rows and
// columns are clamped into the image, so an image one pixel high counts its only row four
// times per column (and likewise for one pixel wide).
void FrameWeight(const ScaleInput& in, const int* labels, CueBuffers& buffers) {
  const int W = in.width;
  const int H = in.height;
  std::fill(buffers.borderCount.begin(), buffers.borderCount.begin() + in.n, 0);
  const auto clampRow = [H](int y) { return std::min(std::max(y, 0), H - 1); };
  const auto clampCol = [W](int x) { return std::min(std::max(x, 0), W - 1); };
  const int frameRows[4] = {clampRow(0), clampRow(1), clampRow(H - 2), clampRow(H - 1)};
  const int frameCols[4] = {clampCol(0), clampCol(1), clampCol(W - 2), clampCol(W - 1)};
  for (int x = 0; x < W; ++x)
    for (int y : frameRows) ++buffers.borderCount[labels[static_cast<size_t>(y) * W + x]];
  for (int y = 0; y < H; ++y)
    for (int x : frameCols) ++buffers.borderCount[labels[static_cast<size_t>(y) * W + x]];
  for (int i = 0; i < in.n; ++i) {
    const float f =
        static_cast<float>(buffers.borderCount[i]) / (in.pixelCount * buffers.areaRatio[i]);
    const float g = std::max(0.5f, 1.0f - 3.0f * SqrtF(f));
    buffers.priorWeight[i] = buffers.priorWeight[i] * g;
  }
}

float ContrastFactor(float area) { return 0.5f + std::min(0.25f, area); }

void ContrastScoresFromMatrix(const ScaleInput& in, const CueBuffers& buffers, float* scores) {
  const size_t n = static_cast<size_t>(in.n);
  const float* C = buffers.contrastWeight.data();
  for (size_t i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (size_t j = 0; j < n; ++j) sum += buffers.areaRatio[j] * C[i * n + j];
    scores[i] = ContrastFactor(buffers.areaRatio[i]) * sum;
  }
}

// Same sums without the matrix: walking the pairs i < j with i ascending adds the terms of every
// row in ascending column order, and the zero diagonal term leaves a sum unchanged.
void ContrastScoresOnTheFly(const ScaleInput& in, const CueBuffers& buffers, float* scores) {
  const int n = in.n;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const float cij = ContrastWeight(in, ColourDistance(in, i, j), i, j);
      scores[i] += buffers.areaRatio[j] * cij;
      scores[j] += buffers.areaRatio[i] * cij;
    }
    scores[i] = ContrastFactor(buffers.areaRatio[i]) * scores[i];
  }
}

// Stretches the contrast scores, applies the prior and stretches again. Returns false when a
// spread is zero, in which case every score has been set to 255.
bool StretchWithPrior(int n, const CueBuffers& buffers, float* scores) {
  float smallest = scores[0];
  float hi = 0.0f;
  for (int i = 0; i < n; ++i) {
    smallest = std::min(smallest, scores[i]);
    hi = std::max(hi, scores[i]);
  }
  const float lo = 0.5f * smallest;
  if (hi == lo) {
    std::fill(scores, scores + n, 255.0f);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    scores[i] = (scores[i] - lo) / (hi - lo) * 255.0f;
    scores[i] = scores[i] * buffers.priorWeight[i];
  }

  float lo2 = scores[0];
  float hi2 = 0.0f;
  for (int i = 0; i < n; ++i) {
    lo2 = std::min(lo2, scores[i]);
    hi2 = std::max(hi2, scores[i]);
  }
  lo2 = std::max(0.0f, lo2);
  if (hi2 == lo2) {
    std::fill(scores, scores + n, 255.0f);
    return false;
  }
  for (int i = 0; i < n; ++i) scores[i] = (scores[i] - lo2) / (hi2 - lo2) * 255.0f;
  return true;
}

// Similarity of a pair for smoothing: neighbours by colour alone, others also by distance.
float SmoothingWeight(const ScaleInput& in, float colourDistance, int i, int j) {
  if (in.regions[i]->hasNeighbor(j)) return ExpF(-(colourDistance / 3200.0f));
  const double exponent =
      -static_cast<double>(colourDistance) / 3200.0 -
      static_cast<double>(PairDistance(in, i, j)) / static_cast<double>(in.sigma);
  return ExpF(static_cast<float>(exponent));
}

// Pulls each score towards those of similar regions, weighted by the square root of the area.
void SmoothScores(const ScaleInput& in, const float* colourMatrix, CueBuffers& buffers,
                  float* scores) {
  const int n = in.n;
  float* sum = buffers.smoothSum.data();
  float* weight = buffers.smoothWeight.data();
  const float* root = buffers.areaRoot.data();
  std::fill(sum, sum + n, 0.0f);
  std::fill(weight, weight + n, 0.0f);
  for (int i = 0; i < n; ++i) {
    const float self = 2.0f * root[i];
    weight[i] += self;
    sum[i] += self * scores[i];
    for (int j = i + 1; j < n; ++j) {
      const float dij =
          colourMatrix ? colourMatrix[static_cast<size_t>(i) * n + j] : ColourDistance(in, i, j);
      const float w = SmoothingWeight(in, dij, i, j);
      sum[i] += w * scores[j] * root[j];
      sum[j] += w * scores[i] * root[i];
      weight[i] += w * root[j];
      weight[j] += w * root[i];
    }
  }
  for (int i = 0; i < n; ++i) scores[i] = sum[i] / weight[i];
}

}  // namespace

float SpatialSigma(int scale) {
  const float perUnit = 0.08f * 0.5f;
  return std::min(0.5f, perUnit * static_cast<float>(scale));
}

void AllocCueBuffers(CueBuffers& buffers, int n, std::size_t pairMatrixBudget) {
  CV_Assert(n >= 1);
  const size_t count = static_cast<size_t>(n);
  const bool keepMatrices = count <= pairMatrixBudget / count;
  buffers.capacity = n;
  buffers.areaRatio.assign(count, 0.0f);
  buffers.areaRoot.assign(count, 0.0f);
  buffers.borderCount.assign(count, 0);
  buffers.colorDistance.assign(keepMatrices ? count * count : 0, 0.0f);
  buffers.contrastWeight.assign(keepMatrices ? count * count : 0, 0.0f);
  buffers.priorWeight.assign(count, 0.0f);
  buffers.centerMean.assign(count, 0.0f);
  buffers.smoothSum.assign(count, 0.0f);
  buffers.smoothWeight.assign(count, 0.0f);
  buffers.rgbColumn.create(n, 1, CV_8UC3);
  buffers.labColumn.create(n, 1, CV_8UC3);
}

void ReleaseCueBuffers(CueBuffers& buffers) { buffers = CueBuffers(); }

float* ScoreRegions(int scaleIndex, const RegionList& regions, const cv::Mat& labelMap,
                    const unsigned char* regionColours, const cv::Mat& locationWeights, int scale,
                    CueBuffers& buffers) {
  const int n = static_cast<int>(regions.size());
  CV_Assert(n >= 1 && n <= buffers.capacity);
  CV_Assert(labelMap.type() == CV_32SC1 && labelMap.isContinuous());
  CV_Assert(locationWeights.type() == CV_32FC1 && locationWeights.isContinuous() &&
            locationWeights.size() == labelMap.size());
  const int* labels = labelMap.ptr<int>();
  const float* location = locationWeights.ptr<float>();

  ConvertColoursToLab(regionColours, n, buffers);
  const ScaleInput in{regions,
                      n,
                      labelMap.cols,
                      labelMap.rows,
                      static_cast<float>(static_cast<size_t>(labelMap.cols) * labelMap.rows),
                      SpatialSigma(scale),
                      buffers.labColumn.ptr<unsigned char>()};
  const size_t pairs = static_cast<size_t>(n) * n;
  const bool useMatrices = buffers.colorDistance.size() >= pairs;

  if (useMatrices) FillPairMatrices(in, buffers);
  ComputeAreas(in, buffers);
  LocationWeight(in, labels, location, buffers);
  if (scaleIndex > 0) SizeWeight(in, buffers);
  FrameWeight(in, labels, buffers);

  float* scores = new float[n]();
  if (useMatrices)
    ContrastScoresFromMatrix(in, buffers, scores);
  else
    ContrastScoresOnTheFly(in, buffers, scores);

  if (n == 1) {
    scores[0] = 255.0f;
    return scores;
  }
  if (!StretchWithPrior(n, buffers, scores)) return scores;
  SmoothScores(in, useMatrices ? buffers.colorDistance.data() : nullptr, buffers, scores);
  NormalizeScores(scores, buffers.areaRatio.data(), n);
  return scores;
}

}  // namespace vistrel
