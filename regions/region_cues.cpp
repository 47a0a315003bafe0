// Region saliency cues of one segmentation scale.
//
// A region stands out when its colour differs from that of the other regions, weighted by their
// area and by how close they are; the contrast is then weighted by a location prior (central
// regions up, regions on the image frame down and, at the coarser scales, large off-centre
// regions down) and smoothed over regions of similar colour nearby. Arithmetic is single
// precision with every intermediate stored as a float; exponentials and square roots are taken
// in double on a float argument and rounded back, so the scores are reproducible bit for bit.
//
// The two pair loops visit every pair i < j once, a row i at a time: the values of row i's pairs
// are formed side by side in row buffers (so the loops run over contiguous floats and the
// exponentials go in one batch), then row i's own sum is added up in ascending j, and every
// j > i takes its share. A sum over j of a row thus gets its terms in ascending j, as written:
// those of the j < i from the earlier rows, then the zero of the diagonal, then the j > i. The
// centroid distances of the first loop are kept for the second while they fit the budget.
#include "region_cues.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "float_exp.h"
#include "lab_colour.h"  // the segmentation library's own conversion, exact to cvtColor's
#include "method_constants.h"
#include "normalize_scores.h"
#include "region_cues_rows.h"

namespace vistrel {

namespace {

static_assert(cv::COLOR_RGB2Lab == 45, "8-bit RGB to CIE L*a*b* conversion");

float ExpF(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float SqrtF(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

void PlainContrastRow(const float* colour, const float* distance, float sigma, float* out, int m) {
  for (int k = 0; k < m; ++k) out[k] = -(distance[k] / sigma);
  ExpOfFloats(out, out, m);
  for (int k = 0; k < m; ++k) out[k] = SqrtF(colour[k]) * out[k];
}

void PlainSmoothingRow(const float* colour, const float* distance, const unsigned char* touching,
                       float sigma, float* out, int m) {
  const double colourScale = static_cast<double>(kSmoothingColourScale);
  for (int k = 0; k < m; ++k) {
    if (touching[k]) {
      out[k] = -(colour[k] / kSmoothingColourScale);
    } else {
      const double exponent = -static_cast<double>(colour[k]) / colourScale -
                              static_cast<double>(distance[k]) / static_cast<double>(sigma);
      out[k] = static_cast<float>(exponent);
    }
  }
  ExpOfFloats(out, out, m);
}

// What one scale reads besides the work buffers.
struct ScaleInput {
  const RegionList& regions;
  int n;
  int width;
  int height;
  float pixelCount;
  float sigma;
  CueRowKernels rows;
};

void ConvertColoursToLab(const unsigned char* regionColours, int n, CueBuffers& buffers) {
  buffers.rgbColumn.create(n, 1, CV_8UC3);
  std::copy(regionColours, regionColours + 3 * n, buffers.rgbColumn.ptr<unsigned char>());
  // byte for byte cvtColor's RGB to L*a*b*, without the tables cvtColor builds on its first call
  // (about 0.1 s, a good part of a one-photo run)
  RgbToLab8(buffers.rgbColumn, buffers.labColumn);
  const unsigned char* lab = buffers.labColumn.ptr<unsigned char>();
  for (int i = 0; i < n; ++i) {
    buffers.lightness[i] = static_cast<float>(lab[3 * i]);
    buffers.redGreen[i] = static_cast<float>(lab[3 * i + 1]);
    buffers.blueYellow[i] = static_cast<float>(lab[3 * i + 2]);
  }
}

// Squared Lab distances of region i to every j > i, into pairColour[0 .. n - i - 2], the chroma
// weighted 8 times the lightness and capped at 320^2.
void RowColourDistances(const ScaleInput& in, CueBuffers& buffers, int i) {
  const float* L = buffers.lightness.data();
  const float* A = buffers.redGreen.data();
  const float* B = buffers.blueYellow.data();
  float* out = buffers.pairColour.data();
  const float Li = L[i], Ai = A[i], Bi = B[i];
  for (int j = i + 1; j < in.n; ++j) {
    const float dL = Li - L[j];
    const float da = Ai - A[j];
    const float db = Bi - B[j];
    const float chroma = da * da + db * db;
    out[j - i - 1] = std::min(dL * dL + kChromaWeight * chroma, kColourDistanceCap);
  }
}

// Centroid distances of region i to every j > i, always asked of the lower-indexed region: into
// pairDistance (and the kept triangle, if any), or straight from the triangle once kept.
const float* RowDistances(const ScaleInput& in, CueBuffers& buffers, int i, bool kept) {
  const int m = in.n - i - 1;
  const size_t rowStart = static_cast<size_t>(i) * (2 * in.n - i - 1) / 2;
  float* triangle = buffers.distances.empty() ? nullptr : buffers.distances.data() + rowStart;
  if (kept) return triangle;
  float* out = triangle != nullptr ? triangle : buffers.pairDistance.data();
  const float width = static_cast<float>(in.width);
  const float height = static_cast<float>(in.height);
  // SegPatch::TransformedDistance's operations, on the centroids copied out of the regions
  const float* X = buffers.centreX.data() + i + 1;
  const float* Y = buffers.centreY.data() + i + 1;
  const float Xi = buffers.centreX[i], Yi = buffers.centreY[i];
  for (int k = 0; k < m; ++k) {
    const float dx = (Xi - X[k]) / width;
    const float dy = (Yi - Y[k]) / height;
    const float dx2 = dx * dx;
    const float dy2 = dy * dy;
    out[k] = dx2 + dy2;
  }
  return out;
}

void CopyCentroids(const ScaleInput& in, CueBuffers& buffers) {
  for (int i = 0; i < in.n; ++i) {
    buffers.centreX[i] = in.regions[i]->centroidX;
    buffers.centreY[i] = in.regions[i]->centroidY;
  }
}

bool KeepsDistances(const CueBuffers& buffers, int n) {
  return buffers.distances.size() >= static_cast<size_t>(n) * (n - 1) / 2;
}

void ComputeAreas(const ScaleInput& in, CueBuffers& buffers) {
  for (int i = 0; i < in.n; ++i) {
    buffers.areaRatio[i] = static_cast<float>(in.regions[i]->Size()) / in.pixelCount;
    buffers.areaRoot[i] = SqrtF(buffers.areaRatio[i]);
  }
}

// Adds up the location weights of up to four regions side by side, each over its pixels in
// raster order: the chains of dependent additions of different regions overlap, and every
// region still gets its additions in the order of a raster scan. The largest region, the
// longest chain, starts first; each lane takes the next region once its own is done.
template <int kLanes>
void AddLanes(const cv::Point* const* pixel, int steps, int width, const float* location,
              float* sum) {
  float s[kLanes];
  for (int l = 0; l < kLanes; ++l) s[l] = sum[l];
  for (int t = 0; t < steps; ++t) {
    for (int l = 0; l < kLanes; ++l) {
      const cv::Point q = pixel[l][t];
      s[l] += location[static_cast<size_t>(q.y) * width + q.x];
    }
  }
  for (int l = 0; l < kLanes; ++l) sum[l] = s[l];
}

void SumLocationByRegion(const ScaleInput& in, const float* location, float* regionSum) {
  constexpr int kLanes = 4;
  const int n = in.n;
  int largest = 0;
  for (int i = 1; i < n; ++i) {
    if (in.regions[i]->Size() > in.regions[largest]->Size()) largest = i;
  }
  // regions in the order the lanes take them: the largest, then the others in list order
  const auto regionAt = [largest](int k) { return k == 0 ? largest : (k <= largest ? k - 1 : k); };
  int region[kLanes];
  const cv::Point* pixel[kLanes];
  int left[kLanes];
  float sum[kLanes];
  int active = 0;
  int next = 0;
  for (;;) {
    while (active < kLanes && next < n) {
      const int r = regionAt(next++);
      const std::vector<cv::Point>& pixels = in.regions[r]->pixels;
      region[active] = r;
      pixel[active] = pixels.data();
      left[active] = static_cast<int>(pixels.size());
      sum[active] = 0.0f;
      ++active;
    }
    if (active == 0) break;
    int steps = left[0];
    for (int l = 1; l < active; ++l) steps = std::min(steps, left[l]);
    switch (active) {
      case 4:
        AddLanes<4>(pixel, steps, in.width, location, sum);
        break;
      case 3:
        AddLanes<3>(pixel, steps, in.width, location, sum);
        break;
      case 2:
        AddLanes<2>(pixel, steps, in.width, location, sum);
        break;
      default:
        AddLanes<1>(pixel, steps, in.width, location, sum);
        break;
    }
    // finished lanes hand their sums over and make room, the others move on
    int kept = 0;
    for (int l = 0; l < active; ++l) {
      if (left[l] == steps) {
        regionSum[region[l]] = sum[l];
        continue;
      }
      region[kept] = region[l];
      pixel[kept] = pixel[l] + steps;
      left[kept] = left[l] - steps;
      sum[kept] = sum[l];
      ++kept;
    }
    active = kept;
  }
}

// Mean location weight of each region, floored at 0. A region's pixels are listed in raster
// order, so its sum has the additions of a raster scan of the map.
void LocationWeight(const ScaleInput& in, const float* location, CueBuffers& buffers) {
  float* sum = buffers.centerMean.data();
  SumLocationByRegion(in, location, sum);
  for (int i = 0; i < in.n; ++i) {
    const float m = sum[i] / static_cast<float>(in.regions[i]->Size());
    const float v = m > 0.0f ? m : 0.0f;
    buffers.centerMean[i] = v;
    buffers.priorWeight[i] = v;
  }
}

// Off-centre regions larger than four times the mean region area fade with their size.
void SizeWeight(const ScaleInput& in, CueBuffers& buffers) {
  for (int i = 0; i < in.n; ++i) {
    const float v = buffers.centerMean[i];
    if (!(v < kOffCentreLocation)) continue;
    const float excess = kSizeAllowance - SqrtF(buffers.areaRatio[i] * static_cast<float>(in.n));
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
    const float g = std::max(kFrameWeightFloor, 1.0f - kFrameShareSlope * SqrtF(f));
    buffers.priorWeight[i] = buffers.priorWeight[i] * g;
  }
}

float ContrastFactor(float area) { return kContrastBase + std::min(kContrastAreaCap, area); }

// Row i of the inspection matrices (upper part; mirrored at the end).
void KeepRow(CueBuffers& buffers, int n, int i, const float* colour, const float* contrast) {
  float* D = buffers.colorDistance.data() + static_cast<size_t>(i) * n + i + 1;
  float* C = buffers.contrastWeight.data() + static_cast<size_t>(i) * n + i + 1;
  std::copy(colour, colour + n - i - 1, D);
  std::copy(contrast, contrast + n - i - 1, C);
}

void MirrorUpperTriangle(std::vector<float>& m, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      m[static_cast<size_t>(j) * n + i] = m[static_cast<size_t>(i) * n + j];
}

// Row i's contrast values into out (m = n - i - 1 of them).
void ContrastRowValues(const ScaleInput& in, CueBuffers& buffers, int i, float* out) {
  RowColourDistances(in, buffers, i);
  const float* distance = RowDistances(in, buffers, i, false);
  in.rows.contrast(buffers.pairColour.data(), distance, in.sigma, out, in.n - i - 1);
  if (buffers.keepPairMatrices) KeepRow(buffers, in.n, i, buffers.pairColour.data(), out);
}

// Rows i .. i + R - 1 of ContrastScores. Row r's sum starts from the shares of the rows before it
// (the block's earlier rows last, in ascending order), then takes its own terms in ascending j;
// the R sums, each a chain of dependent additions, overlap in the stretch of j beyond the block.
// Every later score then gets the shares of the block's rows in ascending order.
template <int R>
void ContrastBlock(const ScaleInput& in, CueBuffers& buffers, int i, float* scores) {
  const float* area = buffers.areaRatio.data();
  const float* c[R];
  for (int r = 0; r < R; ++r) {
    float* row = buffers.pairValues.data() + static_cast<size_t>(r) * in.n;
    ContrastRowValues(in, buffers, i + r, row);
    c[r] = row;
  }
  float sum[R];
  for (int r = 0; r < R; ++r) {
    sum[r] = scores[i + r];
    for (int q = 0; q < r; ++q) sum[r] += area[i + q] * c[q][r - q - 1];
    for (int j = i + r + 1; j < i + R; ++j) sum[r] += area[j] * c[r][j - i - r - 1];
  }
  const int m = in.n - i - R;  // pairs of each row beyond the block
  const float* laterArea = area + i + R;
  for (int k = 0; k < m; ++k) {
    for (int r = 0; r < R; ++r) sum[r] += laterArea[k] * c[r][R - r - 1 + k];
  }
  float* later = scores + i + R;
  for (int k = 0; k < m; ++k) {
    for (int r = 0; r < R; ++r) later[k] += area[i + r] * c[r][R - r - 1 + k];
  }
  for (int r = 0; r < R; ++r) scores[i + r] = ContrastFactor(area[i + r]) * sum[r];
}

// score_i = (0.5 + min(0.25, A_i)) x sum over j of A_j C_ij, with C_ij = sqrt(D_ij) e^(-d_ij /
// sigma) the contrast of a pair: colour difference, fading with spatial distance. Rows go
// kCueRowBlock at a time, then one by one.
void ContrastScores(const ScaleInput& in, CueBuffers& buffers, float* scores) {
  const int n = in.n;
  if (buffers.keepPairMatrices) {
    buffers.colorDistance.assign(static_cast<size_t>(n) * n, 0.0f);
    buffers.contrastWeight.assign(static_cast<size_t>(n) * n, 0.0f);
  }
  int i = 0;
  for (; i + kCueRowBlock <= n; i += kCueRowBlock)
    ContrastBlock<kCueRowBlock>(in, buffers, i, scores);
  for (; i < n; ++i) ContrastBlock<1>(in, buffers, i, scores);
  if (buffers.keepPairMatrices) {
    MirrorUpperTriangle(buffers.colorDistance, n);
    MirrorUpperTriangle(buffers.contrastWeight, n);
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
  const float lo = kLowScoreShare * smallest;
  if (hi == lo) {
    std::fill(scores, scores + n, kScoreRange);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    scores[i] = (scores[i] - lo) / (hi - lo) * kScoreRange;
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
    std::fill(scores, scores + n, kScoreRange);
    return false;
  }
  for (int i = 0; i < n; ++i) scores[i] = (scores[i] - lo2) / (hi2 - lo2) * kScoreRange;
  return true;
}

// Row i's smoothing weights into w (m = n - i - 1 of them).
void SmoothingRowValues(const ScaleInput& in, CueBuffers& buffers, int i, bool keptDistances,
                        float* w) {
  const int n = in.n;
  const int m = n - i - 1;
  RowColourDistances(in, buffers, i);
  const float* distance = RowDistances(in, buffers, i, keptDistances);
  unsigned char* touching = buffers.pairTouching.data();
  // hasNeighbor(j) for every j > i at once: one walk over the sorted neighbour list
  std::fill(touching, touching + m, static_cast<unsigned char>(0));
  const std::vector<int>& board = in.regions[i]->BoardList();
  for (auto j = std::upper_bound(board.begin(), board.end(), i); j != board.end() && *j < n; ++j)
    touching[*j - i - 1] = 1;
  in.rows.smoothing(buffers.pairColour.data(), distance, touching, in.sigma, w, m);
}

// The shares of R rows' pairs in the sums and weights of the m regions beyond them, row after row;
// values: the rows' pair values, row r at r x stride, its first pair beyond the rows at R - r - 1.
// The arrays do not overlap, so that the loop runs in vector lanes.
template <int R>
void AddSmoothingShares(const float* __restrict values, int stride, const float* rowScore,
                        const float* rowRoot, float* __restrict laterSum,
                        float* __restrict laterWeight, int m) {
  for (int k = 0; k < m; ++k) {
    for (int r = 0; r < R; ++r) {
      const float v = values[static_cast<size_t>(r) * stride + R - r - 1 + k];
      laterSum[k] += v * rowScore[r] * rowRoot[r];
      laterWeight[k] += v * rowRoot[r];
    }
  }
}

// Rows i .. i + R - 1 of SmoothScores, in the order of ContrastBlock: a row's sums start from
// the shares of the rows before it, then take the row's own weight and its pairs in ascending j.
template <int R>
void SmoothingBlock(const ScaleInput& in, CueBuffers& buffers, bool keptDistances, int i,
                    const float* scores) {
  float* sum = buffers.smoothSum.data();
  float* weight = buffers.smoothWeight.data();
  const float* root = buffers.areaRoot.data();
  const float* w[R];
  for (int r = 0; r < R; ++r) {
    float* row = buffers.pairValues.data() + static_cast<size_t>(r) * in.n;
    SmoothingRowValues(in, buffers, i + r, keptDistances, row);
    w[r] = row;
  }
  float s[R];
  float t[R];
  for (int r = 0; r < R; ++r) {
    s[r] = sum[i + r];
    t[r] = weight[i + r];
    for (int q = 0; q < r; ++q) {
      s[r] += w[q][r - q - 1] * scores[i + q] * root[i + q];
      t[r] += w[q][r - q - 1] * root[i + q];
    }
    const float self = kSmoothingSelfWeight * root[i + r];
    s[r] += self * scores[i + r];
    t[r] += self;
    for (int j = i + r + 1; j < i + R; ++j) {
      s[r] += w[r][j - i - r - 1] * scores[j] * root[j];
      t[r] += w[r][j - i - r - 1] * root[j];
    }
  }
  const int m = in.n - i - R;  // pairs of each row beyond the block
  const float* laterScores = scores + i + R;
  const float* laterRoots = root + i + R;
  for (int k = 0; k < m; ++k) {
    for (int r = 0; r < R; ++r) {
      s[r] += w[r][R - r - 1 + k] * laterScores[k] * laterRoots[k];
      t[r] += w[r][R - r - 1 + k] * laterRoots[k];
    }
  }
  for (int r = 0; r < R; ++r) {
    sum[i + r] = s[r];
    weight[i + r] = t[r];
  }
  float rowScore[R];
  float rowRoot[R];
  for (int r = 0; r < R; ++r) {
    rowScore[r] = scores[i + r];
    rowRoot[r] = root[i + r];
  }
  AddSmoothingShares<R>(buffers.pairValues.data(), in.n, rowScore, rowRoot, sum + i + R,
                        weight + i + R, m);
}

// Pulls each score towards those of similar regions, weighted by the square root of the area:
// neighbours by colour alone, w = e^(-D / 3200), others also by distance, w = e^(-D / 3200 -
// d / sigma) with the exponent formed in double. Rows go kCueRowBlock at a time, as in
// ContrastScores.
void SmoothScores(const ScaleInput& in, CueBuffers& buffers, bool keptDistances, float* scores) {
  const int n = in.n;
  float* sum = buffers.smoothSum.data();
  float* weight = buffers.smoothWeight.data();
  std::fill(sum, sum + n, 0.0f);
  std::fill(weight, weight + n, 0.0f);
  int i = 0;
  for (; i + kCueRowBlock <= n; i += kCueRowBlock) {
    SmoothingBlock<kCueRowBlock>(in, buffers, keptDistances, i, scores);
  }
  for (; i < n; ++i) SmoothingBlock<1>(in, buffers, keptDistances, i, scores);
  for (int k = 0; k < n; ++k) scores[k] = sum[k] / weight[k];
}

}  // namespace

int CueRowKernelCount() {
#if defined(VISTREL_AVX2_EXP)
  if (HaveExpOfFloatsAvx2()) return 2;
#endif
  return 1;
}

CueRowKernels CueRowKernelsAt(int i) {
  CV_Assert(i >= 0 && i < CueRowKernelCount());
#if defined(VISTREL_AVX2_EXP)
  if (i == 1) return Avx2CueRowKernels();
#endif
  return {PlainContrastRow, PlainSmoothingRow};
}

float SpatialSigma(int scale) {
  return std::min(kSpatialSigmaMax, kSpatialSigmaPerScale * static_cast<float>(scale));
}

void AllocCueBuffers(CueBuffers& buffers, int n, bool keepPairMatrices,
                     std::size_t distanceBudget) {
  CV_Assert(n >= 1);
  const size_t count = static_cast<size_t>(n);
  buffers.capacity = n;
  for (std::vector<float>* v :
       {&buffers.areaRatio, &buffers.areaRoot, &buffers.priorWeight, &buffers.centerMean,
        &buffers.smoothSum, &buffers.smoothWeight, &buffers.lightness, &buffers.redGreen,
        &buffers.blueYellow, &buffers.centreX, &buffers.centreY, &buffers.pairColour,
        &buffers.pairDistance}) {
    v->assign(count, 0.0f);
  }
  buffers.pairValues.assign(kCueRowBlock * count, 0.0f);
  buffers.borderCount.assign(count, 0);
  buffers.pairTouching.assign(count, 0);
  const size_t pairs = count * (count - 1) / 2;
  buffers.distances.assign(pairs <= distanceBudget ? pairs : 0, 0.0f);
  buffers.keepPairMatrices = keepPairMatrices;
  buffers.colorDistance.clear();
  buffers.contrastWeight.clear();
  buffers.rgbColumn.create(n, 1, CV_8UC3);
  buffers.labColumn.create(n, 1, CV_8UC3);
}

void ReleaseCueBuffers(CueBuffers& buffers) { buffers = CueBuffers(); }

std::unique_ptr<float[]> ScoreRegions(int scaleIndex, const RegionList& regions,
                                      const cv::Mat& labelMap, const unsigned char* regionColours,
                                      const cv::Mat& locationWeights, int scale,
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
                      CueRowKernelsAt(CueRowKernelCount() - 1)};
  const bool keepDistances = KeepsDistances(buffers, n);

  ComputeAreas(in, buffers);
  CopyCentroids(in, buffers);
  LocationWeight(in, location, buffers);
  if (scaleIndex > 0) SizeWeight(in, buffers);
  FrameWeight(in, labels, buffers);

  std::unique_ptr<float[]> scores(new float[n]());
  ContrastScores(in, buffers, scores.get());

  if (n == 1) {
    scores[0] = kScoreRange;
    return scores;
  }
  if (!StretchWithPrior(n, buffers, scores.get())) return scores;
  SmoothScores(in, buffers, keepDistances, scores.get());
  NormalizeScores(scores.get(), buffers.areaRatio.data(), n);
  return scores;
}

}  // namespace vistrel
