// Salient-object figures as the public toolkits compute them.
//
// A map is first put on [0, 1] (divided by its depth's full scale, then stretched by its own
// range unless constant); the mask is binarised above 128. Every figure uses that map p:
//  - MAE: mean |p - G|.
//  - F and E at 256 levels: marked where the truncated 255 p reaches the level.
//  - E-measure (Fan et al., IJCAI 2018): per pixel (1 + xi)^2 / 4 with the alignment
//    xi = 2 a g / (a^2 + g^2) of the mean-removed binary map a and mask g.
//  - S-measure (Fan et al., ICCV 2017): half object-aware score (mean and spread of p on the
//    object and of 1 - p on the background), half region-aware score (an SSIM-like score of
//    four blocks split at the object's centroid, weighted by their areas).
//  - Weighted F (Margolin et al., CVPR 2014): per-pixel errors, background errors first
//    replaced by the error at the nearest object pixel and smoothed, weighted by distance.
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace vistrel {

namespace {

// The toolkits' guard against division by zero: numpy's double epsilon.
constexpr double kEps = std::numeric_limits<double>::epsilon();

double FullScale(int depth) {
  if (depth == CV_8U) return 255.0;
  if (depth == CV_16U) return 65535.0;
  return 1.0;
}

// Mean and sample standard deviation (n - 1; 0 for a single value) of values.
void MeanAndSpread(const std::vector<double>& values, double& mean, double& spread) {
  double sum = 0;
  for (double v : values) sum += v;
  mean = sum / static_cast<double>(values.size());
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  spread = values.size() > 1 ? std::sqrt(squares / static_cast<double>(values.size() - 1)) : 0.0;
}

// 2 m / (m^2 + 1 + s): high when the values are high and even.
double ObjectScore(const std::vector<double>& values) {
  double mean = 0, spread = 0;
  MeanAndSpread(values, mean, spread);
  return 2.0 * mean / (mean * mean + 1.0 + spread + kEps);
}

// SSIM-like agreement of p and g over the block rows [top, bottom) x cols [left, right).
double BlockScore(const cv::Mat& p, const cv::Mat& g, int top, int bottom, int left, int right) {
  double n = static_cast<double>(bottom - top) * (right - left);
  double sumX = 0, sumY = 0;
  for (int y = top; y < bottom; ++y) {
    const double* px = p.ptr<double>(y);
    const unsigned char* gy = g.ptr<unsigned char>(y);
    for (int x = left; x < right; ++x) {
      sumX += px[x];
      sumY += gy[x];
    }
  }
  double meanX = sumX / n, meanY = sumY / n;
  double varX = 0, varY = 0, covariance = 0;
  for (int y = top; y < bottom; ++y) {
    const double* px = p.ptr<double>(y);
    const unsigned char* gy = g.ptr<unsigned char>(y);
    for (int x = left; x < right; ++x) {
      double dx = px[x] - meanX, dy = gy[x] - meanY;
      varX += dx * dx;
      varY += dy * dy;
      covariance += dx * dy;
    }
  }
  varX /= n - 1 + kEps;
  varY /= n - 1 + kEps;
  covariance /= n - 1 + kEps;
  double numerator = 4.0 * meanX * meanY * covariance;
  double denominator = (meanX * meanX + meanY * meanY) * (varX + varY);
  if (numerator != 0) return numerator / (denominator + kEps);
  return denominator == 0 ? 1.0 : 0.0;
}

// The normalised 7 x 7 Gaussian of sigma 5 that smooths the spread errors of weighted F.
std::array<double, 49> ErrorSmoothingKernel() {
  std::array<double, 49> kernel{};
  double sum = 0;
  for (int y = -3; y <= 3; ++y) {
    for (int x = -3; x <= 3; ++x) {
      double value = std::exp(-(x * x + y * y) / (2.0 * 5.0 * 5.0));
      kernel[(y + 3) * 7 + x + 3] = value;
      sum += value;
    }
  }
  for (double& value : kernel) value /= sum;
  return kernel;
}

// source filtered with ErrorSmoothingKernel, zero outside the image.
cv::Mat SmoothErrors(const cv::Mat& source) {
  const std::array<double, 49> kernel = ErrorSmoothingKernel();
  cv::Mat result(source.size(), CV_64FC1);
  for (int y = 0; y < source.rows; ++y) {
    double* out = result.ptr<double>(y);
    for (int x = 0; x < source.cols; ++x) {
      double sum = 0;
      for (int dy = -3; dy <= 3; ++dy) {
        int yy = y + dy;
        if (yy < 0 || yy >= source.rows) continue;
        const double* in = source.ptr<double>(yy);
        for (int dx = -3; dx <= 3; ++dx) {
          int xx = x + dx;
          if (xx >= 0 && xx < source.cols) sum += kernel[(dy + 3) * 7 + dx + 3] * in[xx];
        }
      }
      out[x] = sum;
    }
  }
  return result;
}

}  // namespace

cv::Mat BinarizeMask(const cv::Mat& mask) {
  CV_Assert(mask.type() == CV_8UC1);
  cv::Mat binary;
  cv::threshold(mask, binary, 128, 1, cv::THRESH_BINARY);
  return binary;
}

cv::Mat MapToUnitScale(const cv::Mat& map) {
  CV_Assert(map.channels() == 1 && !map.empty());
  cv::Mat values;
  map.convertTo(values, CV_64F);
  // a true division, as the toolkits do, not a multiplication by the reciprocal
  double scale = FullScale(map.depth());
  values.forEach<double>([scale](double& v, const int*) { v /= scale; });
  return values;
}

cv::Mat StretchMap(const cv::Mat& unitMap) {
  CV_Assert(unitMap.type() == CV_64FC1 && !unitMap.empty());
  double low = 0, high = 0;
  cv::minMaxLoc(unitMap, &low, &high);
  cv::Mat values = unitMap.clone();
  if (high > low) {
    double range = high - low;
    values.forEach<double>([low, range](double& v, const int*) { v = (v - low) / range; });
  } else {
    values.forEach<double>([](double& v, const int*) { v = std::clamp(v, 0.0, 1.0); });
  }
  return values;
}

cv::Mat NormalizeMap(const cv::Mat& map) { return StretchMap(MapToUnitScale(map)); }

cv::Mat ResizeMapBilinear(const cv::Mat& map, cv::Size size) {
  CV_Assert(map.type() == CV_64FC1 && !map.empty());
  cv::Mat resized;
  cv::resize(map, resized, size, 0, 0, cv::INTER_LINEAR);
  return resized;
}

int MapLevel(double p) { return std::clamp(static_cast<int>(p * 255.0), 0, kThresholds - 1); }

double FMeasure(double precision, double recall) {
  double denominator = 0.3 * precision + recall;
  return denominator > 0 ? 1.3 * precision * recall / denominator : 0.0;
}

double BinaryFMeasure(const BinaryCounts& c) {
  if (c.truePositives == 0) return 0.0;
  return FMeasure(c.truePositives / c.marked, c.truePositives / c.object);
}

double EnhancedAlignment(const BinaryCounts& c) {
  double divisor = c.pixels - 1 + kEps;
  if (c.object == 0) return (c.pixels - c.marked) / divisor;
  if (c.object == c.pixels) return c.marked / divisor;
  // the four kinds of pixel (marked or not, object or not) each take one value
  double markedMean = c.marked / c.pixels, objectMean = c.object / c.pixels;
  double falsePositives = c.marked - c.truePositives;
  double falseNegatives = c.object - c.truePositives;
  double trueNegatives = c.pixels - c.marked - falseNegatives;
  auto enhanced = [&](double b, double g) {
    double a = b - markedMean, m = g - objectMean;
    double alignment = 2.0 * a * m / (a * a + m * m + kEps);
    return (1.0 + alignment) * (1.0 + alignment) / 4.0;
  };
  double sum = c.truePositives * enhanced(1, 1) + falsePositives * enhanced(1, 0) +
               falseNegatives * enhanced(0, 1) + trueNegatives * enhanced(0, 0);
  return sum / divisor;
}

double StructureMeasure(const cv::Mat& p, const cv::Mat& g) {
  CV_Assert(p.type() == CV_64FC1 && g.type() == CV_8UC1 && p.size() == g.size() && !p.empty());
  const int rows = p.rows, cols = p.cols;
  const double pixels = static_cast<double>(p.total());
  std::vector<double> onObject, offObject;
  double sumP = 0, sumRow = 0, sumCol = 0;
  for (int y = 0; y < rows; ++y) {
    const double* py = p.ptr<double>(y);
    const unsigned char* gy = g.ptr<unsigned char>(y);
    for (int x = 0; x < cols; ++x) {
      sumP += py[x];
      if (gy[x]) {
        onObject.push_back(py[x]);
        sumRow += y;
        sumCol += x;
      } else {
        offObject.push_back(1.0 - py[x]);
      }
    }
  }
  if (onObject.empty()) return 1.0 - sumP / pixels;
  if (offObject.empty()) return sumP / pixels;

  double objectShare = static_cast<double>(onObject.size()) / pixels;
  double objectAware =
      objectShare * ObjectScore(onObject) + (1.0 - objectShare) * ObjectScore(offObject);

  // split after the centroid's pixel (rounded half to even), so it lies in the top-left block
  double count = static_cast<double>(onObject.size());
  int splitRow = static_cast<int>(std::nearbyint(sumRow / count)) + 1;
  int splitCol = static_cast<int>(std::nearbyint(sumCol / count)) + 1;
  struct Block {
    int top, bottom, left, right;
  };
  const Block blocks[] = {{0, splitRow, 0, splitCol},
                          {0, splitRow, splitCol, cols},
                          {splitRow, rows, 0, splitCol},
                          {splitRow, rows, splitCol, cols}};
  double weights[4] = {static_cast<double>(splitCol) * splitRow / pixels,
                       static_cast<double>(cols - splitCol) * splitRow / pixels,
                       static_cast<double>(splitCol) * (rows - splitRow) / pixels, 0};
  weights[3] = 1.0 - weights[0] - weights[1] - weights[2];
  double regionAware = 0;
  for (int i = 0; i < 4; ++i) {
    const Block& b = blocks[i];
    if (b.bottom <= b.top || b.right <= b.left) continue;  // no area, no weight
    regionAware += weights[i] * BlockScore(p, g, b.top, b.bottom, b.left, b.right);
  }
  return std::max(0.0, 0.5 * objectAware + 0.5 * regionAware);
}

void NearestObjectPixels(const cv::Mat& g, cv::Mat& distance, cv::Mat& nearest) {
  CV_Assert(g.type() == CV_8UC1 && !g.empty());
  const int rows = g.rows, cols = g.cols;
  distance.create(rows, cols, CV_64FC1);
  nearest.create(rows, cols, CV_32SC1);

  // down each column: the nearest object row, the upper one when two are equally near
  cv::Mat columnRow(rows, cols, CV_32SC1, cv::Scalar(-1));
  std::vector<int> below(rows);
  for (int x = 0; x < cols; ++x) {
    int next = -1;
    for (int y = rows - 1; y >= 0; --y) {
      if (g.at<unsigned char>(y, x)) next = y;
      below[y] = next;
    }
    int above = -1;
    for (int y = 0; y < rows; ++y) {
      if (g.at<unsigned char>(y, x)) above = y;
      int chosen = above;
      if (above < 0 || (below[y] >= 0 && below[y] - y < y - above)) chosen = below[y];
      columnRow.at<int>(y, x) = chosen;
    }
  }

  // along each row: the lower envelope of the parabolas (x - c)^2 + f(c) of the columns c that
  // hold an object pixel; where two parabolas meet, the smaller column keeps the point. The
  // meeting points are kept as exact fractions so those ties are decided exactly.
  std::vector<int> envelope(cols);
  std::vector<long long> column(cols), height(cols), startNum(cols), startDen(cols);
  for (int y = 0; y < rows; ++y) {
    const int* chosenRow = columnRow.ptr<int>(y);
    int sites = 0;
    for (int c = 0; c < cols; ++c) {
      if (chosenRow[c] < 0) continue;
      long long dy = y - chosenRow[c];
      column[sites] = c;
      height[sites] = dy * dy;
      ++sites;
    }
    double* d = distance.ptr<double>(y);
    int* n = nearest.ptr<int>(y);
    if (sites == 0) {
      for (int x = 0; x < cols; ++x) {
        d[x] = std::numeric_limits<double>::infinity();
        n[x] = -1;
      }
      continue;
    }
    int k = 0;
    envelope[0] = 0;
    for (int s = 1; s < sites; ++s) {
      long long num = 0, den = 1;
      while (true) {
        int v = envelope[k];
        // the parabola of s is below that of v right of num / den
        num = height[s] + column[s] * column[s] - height[v] - column[v] * column[v];
        den = 2 * (column[s] - column[v]);
        if (k == 0 || num * startDen[k] > startNum[k] * den) break;
        --k;  // v is never lowest
      }
      envelope[++k] = s;
      startNum[k] = num;
      startDen[k] = den;
    }
    int last = k;
    k = 0;
    for (int x = 0; x < cols; ++x) {
      while (k < last && startNum[k + 1] < x * startDen[k + 1]) ++k;
      int s = envelope[k];
      long long dx = x - column[s];
      d[x] = std::sqrt(static_cast<double>(dx * dx + height[s]));
      n[x] = chosenRow[column[s]] * cols + static_cast<int>(column[s]);
    }
  }
}

double WeightedFMeasure(const cv::Mat& p, const cv::Mat& g) {
  CV_Assert(p.type() == CV_64FC1 && g.type() == CV_8UC1 && p.size() == g.size() && !p.empty());
  int object = cv::countNonZero(g);
  if (object == 0) return 0.0;

  cv::Mat error(p.size(), CV_64FC1);
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.cols; ++x) {
      error.at<double>(y, x) = std::abs(p.at<double>(y, x) - g.at<unsigned char>(y, x));
    }
  }
  cv::Mat distance, nearest;
  NearestObjectPixels(g, distance, nearest);
  // a background pixel takes the error of its nearest object pixel, so the smoothing below
  // lets object errors leak outward and not background ones inward
  cv::Mat spread = error.clone();
  const double* errors = error.ptr<double>(0);
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.cols; ++x) {
      if (!g.at<unsigned char>(y, x)) {
        spread.at<double>(y, x) = errors[nearest.at<int>(y, x)];
      }
    }
  }
  cv::Mat smoothed = SmoothErrors(spread);

  const double fallOff = std::log(0.5) / 5.0;
  double objectError = 0, backgroundError = 0;
  for (int y = 0; y < p.rows; ++y) {
    for (int x = 0; x < p.cols; ++x) {
      double e = error.at<double>(y, x);
      if (g.at<unsigned char>(y, x)) {
        objectError += std::min(e, smoothed.at<double>(y, x));
      } else {
        // background errors count up to twice, more the further from the object
        backgroundError += e * (2.0 - std::exp(fallOff * distance.at<double>(y, x)));
      }
    }
  }
  double recall = 1.0 - objectError / object;
  double truePositives = object - objectError;
  double precision = truePositives / (truePositives + backgroundError + kEps);
  return 2.0 * recall * precision / (recall + precision + kEps);
}

ImageScores ScoreImage(const cv::Mat& normalizedMap, const cv::Mat& binaryMask) {
  const cv::Mat& p = normalizedMap;
  const cv::Mat& g = binaryMask;
  CV_Assert(p.type() == CV_64FC1 && g.type() == CV_8UC1);
  CV_Assert(p.size() == g.size() && !p.empty());

  // histograms of the levels over all pixels and over object pixels
  std::array<double, kThresholds> allCount{}, objectCount{};
  double absoluteError = 0, sum = 0, object = 0;
  for (int y = 0; y < p.rows; ++y) {
    const double* py = p.ptr<double>(y);
    const unsigned char* gy = g.ptr<unsigned char>(y);
    for (int x = 0; x < p.cols; ++x) {
      int level = MapLevel(py[x]);
      allCount[level] += 1;
      if (gy[x]) {
        objectCount[level] += 1;
        object += 1;
      }
      absoluteError += std::abs(py[x] - gy[x]);
      sum += py[x];
    }
  }
  double pixels = static_cast<double>(p.total());

  ImageScores scores;
  scores.mae = absoluteError / pixels;

  auto precision = [](const BinaryCounts& c) {
    return c.marked > 0 ? c.truePositives / c.marked : 1.0;
  };
  auto recall = [](const BinaryCounts& c) {
    return c.object > 0 ? c.truePositives / c.object : 1.0;
  };

  // marked at level K = pixels of levels K .. 255, so accumulate from the top
  BinaryCounts counts{0, 0, object, pixels};
  for (int t = kThresholds - 1; t >= 0; --t) {
    counts.marked += allCount[t];
    counts.truePositives += objectCount[t];
    scores.precision[t] = precision(counts);
    scores.recall[t] = recall(counts);
    scores.f[t] = BinaryFMeasure(counts);
    scores.e[t] = EnhancedAlignment(counts);
  }
  for (int t = 0; t < kThresholds; ++t) {
    scores.maxF = std::max(scores.maxF, scores.f[t]);
    scores.maxE = std::max(scores.maxE, scores.e[t]);
    scores.meanF += scores.f[t];
    scores.meanE += scores.e[t];
  }
  scores.meanF /= kThresholds;
  scores.meanE /= kThresholds;

  double threshold = std::min(2.0 * sum / pixels, 1.0);
  BinaryCounts adaptive{0, 0, object, pixels};
  for (int y = 0; y < p.rows; ++y) {
    const double* py = p.ptr<double>(y);
    const unsigned char* gy = g.ptr<unsigned char>(y);
    for (int x = 0; x < p.cols; ++x) {
      if (py[x] >= threshold) {
        adaptive.marked += 1;
        if (gy[x]) adaptive.truePositives += 1;
      }
    }
  }
  scores.adaptiveThreshold = 255.0 * threshold;
  scores.adaptivePrecision = precision(adaptive);
  scores.adaptiveRecall = recall(adaptive);
  scores.adaptiveF = BinaryFMeasure(adaptive);
  scores.adaptiveE = EnhancedAlignment(adaptive);

  scores.sMeasure = StructureMeasure(p, g);
  scores.weightedF = WeightedFMeasure(p, g);
  return scores;
}

MethodSummary SummarizeImages(const std::vector<ImageScores>& images) {
  MethodSummary s;
  s.images = static_cast<int>(images.size());
  if (images.empty()) return s;
  for (const ImageScores& image : images) {
    s.mae += image.mae;
    s.sMeasure += image.sMeasure;
    s.weightedF += image.weightedF;
    s.adaptiveF += image.adaptiveF;
    s.adaptiveE += image.adaptiveE;
    for (int t = 0; t < kThresholds; ++t) {
      s.precision[t] += image.precision[t];
      s.recall[t] += image.recall[t];
      s.fAveragedF[t] += image.f[t];
      s.e[t] += image.e[t];
    }
  }
  double n = static_cast<double>(images.size());
  s.mae /= n;
  s.sMeasure /= n;
  s.weightedF /= n;
  s.adaptiveF /= n;
  s.adaptiveE /= n;
  // the largest value of curve, at its lowest level, and its mean
  auto maxAndMean = [](const std::array<double, kThresholds>& curve, double& max, int& at,
                       double& mean) {
    for (int t = 0; t < kThresholds; ++t) {
      if (curve[t] > max) {
        max = curve[t];
        at = t;
      }
      mean += curve[t];
    }
    mean /= kThresholds;
  };
  for (int t = 0; t < kThresholds; ++t) {
    s.precision[t] /= n;
    s.recall[t] /= n;
    s.prAveragedF[t] = FMeasure(s.precision[t], s.recall[t]);
    s.fAveragedF[t] /= n;
    s.e[t] /= n;
  }
  maxAndMean(s.prAveragedF, s.prAveragedMaxF, s.prAveragedMaxFThreshold, s.prAveragedMeanF);
  maxAndMean(s.fAveragedF, s.fAveragedMaxF, s.fAveragedMaxFThreshold, s.fAveragedMeanF);
  maxAndMean(s.e, s.maxE, s.maxEThreshold, s.meanE);
  return s;
}

}  // namespace vistrel
