// Features of pairs of adjacent regions for the same-side model.
//
// Every feature of a joined region follows from its parts by additions: counts, sums of colours
// and of their squares, coordinate sums, histograms of sample counts, and the perimeter less
// twice the border the parts shared. So a merge keeps them up to date for the price of one
// histogram addition, and the model sees the regions as they are at every decision.

#include "pair_features.h"

#include <algorithm>
#include <cmath>

#include "same_side_model.h"
#include "same_side_model_data.h"
#include "union_find.h"

namespace vistrel {

static_assert(SameFeatureNames(kPairFeatureNames, built_in_same_side_model::kFeatureNames),
              "segmentation/model/same_side.model was trained on other features: retrain it "
              "(scripts/train_model.sh)");

namespace {

// The histogram bin of a pixel in 8-bit L*a*b* (L scaled to 0..255, a and b offset by 128).
inline int BinOf(const uchar* pixel) {
  const int l = pixel[0] >> 5;
  const int a = std::clamp((pixel[1] - 64) >> 4, 0, 7);
  const int b = std::clamp((pixel[2] - 64) >> 4, 0, 7);
  return (l << 6) | (a << 3) | b;
}

// A pixel in Delta E units: L* rescaled, a* and b* without their offset.
inline void DeltaE(const uchar* pixel, double out[3]) {
  out[0] = pixel[0] * (100.0 / 255.0);
  out[1] = pixel[1] - 128.0;
  out[2] = pixel[2] - 128.0;
}

// 1 - the intersection of two histograms of sample counts, each normalised by its own total;
// 1 when either holds no sample.
float HistogramDistance(const float* x, float xTotal, const float* y, float yTotal) {
  if (!(xTotal > 0.0f) || !(yTotal > 0.0f)) return 1.0f;
  const float xScale = 1.0f / xTotal, yScale = 1.0f / yTotal;
  // eight partial sums, so that the loop runs in vector lanes in a fixed order
  float common[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 0; k < kHistogramBins; k += 8) {
    for (int j = 0; j < 8; ++j) common[j] += std::min(x[k + j] * xScale, y[k + j] * yScale);
  }
  const float sum = ((common[0] + common[1]) + (common[2] + common[3])) +
                    ((common[4] + common[5]) + (common[6] + common[7]));
  return std::max(1.0f - sum, 0.0f);
}

float FrameDistanceOf(const PairFeatureState& state, int label) {
  const int slot = state.slotOf[label];
  if (slot < 0) return 1.0f;
  return HistogramDistance(state.histograms.data() + static_cast<size_t>(slot) * kHistogramBins,
                           static_cast<float>(state.samples[label]), state.frameHistogram.data(),
                           1.0f);
}

double Spread(const PairFeatureState& state, int r) {
  const double n = state.samples[r];
  if (n <= 0.0) return 0.0;
  double variance = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double mean = state.sampleSums[3 * r + k] / n;
    variance += state.sampleSquares[3 * r + k] / n - mean * mean;
  }
  return std::sqrt(std::max(variance, 0.0));
}

// The mean colour of a region in Delta E units.
void MeanDeltaE(const RegionSummary& region, double out[3]) {
  const double n = region.size;
  out[0] = region.labSum[0] / n * (100.0 / 255.0);
  out[1] = region.labSum[1] / n - 128.0;
  out[2] = region.labSum[2] / n - 128.0;
}

double Distance(const double x[3], const double y[3]) {
  double squared = 0.0;
  for (int k = 0; k < 3; ++k) squared += (x[k] - y[k]) * (x[k] - y[k]);
  return std::sqrt(squared);
}

}  // namespace

PairFeatureState BuildPairFeatureState(RegionGraph& graph, const cv::Mat& lab) {
  CV_Assert(lab.type() == CV_8UC3 && lab.size() == graph.labels.size());
  PairFeatureState state;
  state.rows = graph.labels.rows;
  state.cols = graph.labels.cols;
  const size_t count = graph.regions.size();
  const std::vector<int> rootOf = RootsOfAll(graph.parent);
  state.samples.assign(count, 0);
  state.sampleSums.assign(3 * count, 0.0);
  state.sampleSquares.assign(3 * count, 0.0);
  state.frameSides.assign(count, 0);
  state.perimeter.assign(count, 0);
  state.xSum.assign(count, 0.0);
  state.ySum.assign(count, 0.0);
  state.slotOf.assign(count, -1);
  state.frameHistogramDistance.assign(count, 1.0f);
  int slots = 0;
  for (size_t r = 0; r < count; ++r) {
    if (rootOf[r] == static_cast<int>(r) && graph.regions[r].size > 0) state.slotOf[r] = slots++;
  }
  state.histograms.assign(static_cast<size_t>(slots) * kHistogramBins, 0.0f);

  // the pixel sides on the photo's edge, exactly, from the runs of the first and last rows and
  // the first and last run of every row
  const int rows = state.rows, cols = state.cols;
  for (int y = 0; y < rows; ++y) {
    const int first = graph.rowStart[y], last = graph.rowStart[y + 1];
    // a photo of one row has its pixels on the top and the bottom edge
    const int edges = (y == 0) + (y + 1 == rows);
    for (int i = first; edges > 0 && i < last; ++i) {
      const int end = i + 1 < last ? graph.runs[i + 1].start : cols;
      state.frameSides[rootOf[graph.runs[i].label]] += edges * (end - graph.runs[i].start);
    }
    ++state.frameSides[rootOf[graph.runs[first].label]];
    ++state.frameSides[rootOf[graph.runs[last - 1].label]];
  }

  // colour statistics and histograms over a grid of samples
  const double factor = std::sqrt(static_cast<double>(rows) * cols / (640.0 * 480.0));
  const int stride = std::max(1, static_cast<int>(factor));
  const int band = std::max(1, static_cast<int>(std::lround(kFrameBand * std::min(rows, cols))));
  double frameCount = 0.0;
  std::array<double, kHistogramBins> frame{};
  for (int y = 0; y < rows; y += stride) {
    const int* label = graph.labels.ptr<int>(y);
    const uchar* colour = lab.ptr<uchar>(y);
    const bool frameRow = y < band || y >= rows - band;
    for (int x = 0; x < cols; x += stride) {
      const int root = rootOf[label[x]];
      const uchar* pixel = colour + 3 * x;
      double c[3];
      DeltaE(pixel, c);
      ++state.samples[root];
      state.xSum[root] += x;
      state.ySum[root] += y;
      for (int k = 0; k < 3; ++k) {
        state.sampleSums[3 * root + k] += c[k];
        state.sampleSquares[3 * root + k] += c[k] * c[k];
      }
      const int bin = BinOf(pixel);
      state.histograms[static_cast<size_t>(state.slotOf[root]) * kHistogramBins + bin] += 1.0f;
      if (frameRow || x < band || x >= cols - band) {
        frame[bin] += 1.0;
        frameCount += 1.0;
        for (int k = 0; k < 3; ++k) state.frameMean[k] += c[k];
      }
    }
  }
  for (int k = 0; k < 3; ++k) state.frameMean[k] /= frameCount;
  for (int k = 0; k < kHistogramBins; ++k)
    state.frameHistogram[k] = static_cast<float>(frame[k] / frameCount);

  for (size_t r = 0; r < count; ++r) {
    if (state.slotOf[r] < 0) continue;
    TidyNeighbours(graph, static_cast<int>(r));
    int64_t length = state.frameSides[r];
    for (const Border& border : BordersOf(graph, static_cast<int>(r))) length += border.length;
    state.perimeter[r] = length;
    state.frameHistogramDistance[r] = FrameDistanceOf(state, static_cast<int>(r));
  }
  return state;
}

void JoinPairFeatures(PairFeatureState& state, int a, int b, int root, int sharedLength) {
  const int child = root == a ? b : a;
  state.samples[root] += state.samples[child];
  for (int k = 0; k < 3; ++k) {
    state.sampleSums[3 * root + k] += state.sampleSums[3 * child + k];
    state.sampleSquares[3 * root + k] += state.sampleSquares[3 * child + k];
  }
  state.frameSides[root] += state.frameSides[child];
  state.perimeter[root] += state.perimeter[child] - 2 * static_cast<int64_t>(sharedLength);
  state.xSum[root] += state.xSum[child];
  state.ySum[root] += state.ySum[child];
  float* to = state.histograms.data() + static_cast<size_t>(state.slotOf[root]) * kHistogramBins;
  const float* from =
      state.histograms.data() + static_cast<size_t>(state.slotOf[child]) * kHistogramBins;
  for (int k = 0; k < kHistogramBins; ++k) to[k] += from[k];
  state.frameHistogramDistance[root] = FrameDistanceOf(state, root);
}

void PairFeatures(const RegionGraph& graph, const PairFeatureState& state, int a,
                  const Border& border, float* features) {
  const int b = border.label;
  const RegionSummary& ra = graph.regions[a];
  const RegionSummary& rb = graph.regions[b];
  double meanA[3], meanB[3];
  MeanDeltaE(ra, meanA);
  MeanDeltaE(rb, meanB);
  const double dl = meanA[0] - meanB[0];
  const double da = meanA[1] - meanB[1];
  const double db = meanA[2] - meanB[2];
  const double boxA = static_cast<double>(ra.x1 - ra.x0 + 1) * (ra.y1 - ra.y0 + 1);
  const double boxB = static_cast<double>(rb.x1 - rb.x0 + 1) * (rb.y1 - rb.y0 + 1);
  const int iw = std::min(ra.x1, rb.x1) - std::max(ra.x0, rb.x0) + 1;
  const int ih = std::min(ra.y1, rb.y1) - std::max(ra.y0, rb.y0) + 1;
  const double overlap = iw > 0 && ih > 0 ? static_cast<double>(iw) * ih : 0.0;
  const double perimeterA = static_cast<double>(state.perimeter[a]);
  const double perimeterB = static_cast<double>(state.perimeter[b]);
  const double diagonal = std::sqrt(static_cast<double>(state.rows) * state.rows +
                                    static_cast<double>(state.cols) * state.cols);
  // centroids of the samples, or of the box for a region without one
  const auto centroid = [&state](const RegionSummary& region, int r, double& x, double& y) {
    const int n = state.samples[r];
    x = n > 0 ? state.xSum[r] / n : 0.5 * (region.x0 + region.x1);
    y = n > 0 ? state.ySum[r] / n : 0.5 * (region.y0 + region.y1);
  };
  double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
  centroid(ra, a, ax, ay);
  centroid(rb, b, bx, by);
  const double cx = 0.5 * (state.cols - 1), cy = 0.5 * (state.rows - 1);
  const float* histogramA =
      state.histograms.data() + static_cast<size_t>(state.slotOf[a]) * kHistogramBins;
  const float* histogramB =
      state.histograms.data() + static_cast<size_t>(state.slotOf[b]) * kHistogramBins;
  const double values[kPairFeatureCount] = {
      border.gradientSum / border.length,
      std::sqrt(dl * dl + da * da + db * db),
      std::fabs(dl),
      std::sqrt(da * da + db * db),
      Spread(state, a),
      Spread(state, b),
      std::log10(static_cast<double>(ra.size)),
      std::log10(static_cast<double>(rb.size)),
      border.length / perimeterA,
      border.length / perimeterB,
      state.frameSides[a] / perimeterA,
      state.frameSides[b] / perimeterB,
      overlap / std::min(boxA, boxB),
      HistogramDistance(histogramA, static_cast<float>(state.samples[a]), histogramB,
                        static_cast<float>(state.samples[b])),
      state.frameHistogramDistance[a],
      state.frameHistogramDistance[b],
      Distance(meanA, state.frameMean),
      Distance(meanB, state.frameMean),
      std::hypot(ax - bx, ay - by) / diagonal,
      std::hypot(ax - cx, ay - cy) / diagonal,
      std::hypot(bx - cx, by - cy) / diagonal,
  };
  for (int k = 0; k < kPairFeatureCount; ++k) features[k] = static_cast<float>(values[k]);
}

}  // namespace vistrel
