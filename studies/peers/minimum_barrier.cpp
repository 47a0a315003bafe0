/*
 * Scores how strongly each pixel of a photo stands out from what touches its border. The photo is
 * resized to a working size, each colour channel gets a barrier distance from raster passes, and
 * the channel distances are summed into one float map. That map may then gain a colour-contrast
 * cue, be smoothed by reconstruction, weighted towards the centre and sharpened, before it is
 * scaled back to the photo's size. The stages hand over the map on [0, 1], which is why it is
 * rescaled between them and why their order matters.
 */
#include "minimum_barrier.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace vistrel {

namespace {

// The per-pixel state of the barrier passes, row after row: a path's barrier and its running
// maximum and minimum.
struct BarrierPlanes {
  // Borrowed pointers into matrices that must outlive this struct and have no padding between
  // rows, since pixel (y, x) is addressed as y * cols + x.
  const uchar* values;
  int* distance;
  uchar* highest;
  uchar* lowest;
};

// Pixel i takes the path of neighbour n extended to itself when that lowers its barrier.
inline void Relax(const BarrierPlanes& planes, int i, int n) {
  const int value = planes.values[i];
  const int high = std::max<int>(planes.highest[n], value);
  const int low = std::min<int>(planes.lowest[n], value);
  // Only a strictly lower barrier replaces the path, so border seeds at 0 never change. For a
  // value of 9 and a neighbour whose path spans 1 to 5, the barrier is 9 - 1 = 8. Nothing checks
  // that n has a path yet; the first forward pass ensures it, as the pixels above and to the left
  // are seeds or already relaxed.
  if (high - low < planes.distance[i]) {
    planes.distance[i] = high - low;
    planes.highest[i] = static_cast<uchar>(high);
    planes.lowest[i] = static_cast<uchar>(low);
  }
}

void NormalizeToUnit(cv::Mat& map) {
  double low = 0, high = 0;
  cv::minMaxLoc(map, &low, &high);
  // A constant map has no range to divide by, so it becomes all 0.
  if (high > low) {
    map = (map - low) / (high - low);
  } else {
    map.setTo(0);
  }
}

// Mahalanobis distance of every colour to the colours of one border strip, so that a strip of
// varied colours (foliage) counts a small step in its own spread as background.
cv::Mat StripDistance(const cv::Mat& colours, const cv::Rect& strip) {
  // The clone packs the strip's rows together, which reshape needs to turn them into one row of
  // three numbers per pixel.
  cv::Mat samples = colours(strip).clone().reshape(1, strip.area());
  cv::Mat covariance, mean;
  cv::calcCovarMatrix(samples, covariance, mean,
                      cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
  covariance += cv::Mat::eye(3, 3, CV_64F);  // a flat strip (a frame) keeps an invertible spread
  cv::Mat whitening;
  // The identity added above makes the matrix positive definite, as Cholesky requires. The result
  // is the inverse covariance itself; for a flat strip it is the identity, and the distance below
  // is plain Euclidean.
  cv::invert(covariance, whitening, cv::DECOMP_CHOLESKY);
  const cv::Matx33d w(whitening.ptr<double>());
  const cv::Vec3d centre(mean.at<double>(0), mean.at<double>(1), mean.at<double>(2));
  cv::Mat distance(colours.size(), CV_32FC1);
  for (int y = 0; y < colours.rows; ++y) {
    const cv::Vec3d* row = colours.ptr<cv::Vec3d>(y);
    float* out = distance.ptr<float>(y);
    for (int x = 0; x < colours.cols; ++x) {
      const cv::Vec3d d = row[x] - centre;
      // Rounding can push the quadratic form slightly below 0, where the root would give NaN.
      out[x] = static_cast<float>(std::sqrt(std::max(0.0, d.dot(w * d))));
    }
  }
  NormalizeToUnit(distance);
  return distance;
}

// The boosted variant's backgroundness: distances to the four border strips, each on [0, 1],
// summed without the largest (one strip may lie on the object), on [0, 1].
cv::Mat Backgroundness(const cv::Mat& colours8, double share) {
  cv::Mat colours;
  colours8.convertTo(colours, CV_64FC3);
  const int rows = colours.rows, cols = colours.cols;
  // At least one row, so the strip is never empty: a share of 0.1 on 4 rows rounds to 0 and is
  // raised to 1.
  const int h = std::clamp(static_cast<int>(std::lround(share * rows)), 1, rows);
  const int w = std::clamp(static_cast<int>(std::lround(share * cols)), 1, cols);
  const cv::Rect strips[4] = {cv::Rect(0, 0, cols, h), cv::Rect(0, rows - h, cols, h),
                              cv::Rect(0, 0, w, rows), cv::Rect(cols - w, 0, w, rows)};
  cv::Mat sum = cv::Mat::zeros(colours.size(), CV_32FC1);
  cv::Mat largest = cv::Mat::zeros(colours.size(), CV_32FC1);
  for (const cv::Rect& strip : strips) {
    const cv::Mat distance = StripDistance(colours, strip);
    sum += distance;
    largest = cv::max(largest, distance);
  }
  // The largest is dropped pixel by pixel, so the strip left out can differ between pixels: 0.9,
  // 0.2, 0.3 and 0.1 give 1.5 - 0.9 = 0.6.
  cv::Mat cue = sum - largest;
  NormalizeToUnit(cue);
  return cue;
}

cv::Mat ReconstructByErosion(const cv::Mat& marker, const cv::Mat& mask) {
  // Negating both images swaps minimum and maximum, so the dilation code does the erosion; here
  // the marker should lie on or above the mask.
  cv::Mat negated = ReconstructByDilation(-marker, -mask);
  return -negated;
}

// Opening then closing by reconstruction: removes bright and dark specks smaller than the disc
// while keeping the outlines of what remains.
cv::Mat SmoothByReconstruction(const cv::Mat& map, int radius) {
  const cv::Mat disc =
      cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
  cv::Mat eroded, dilated;
  // The disc includes its own centre, so eroding never exceeds the map and dilating never falls
  // below the opened map, as each reconstruction expects of its marker.
  cv::erode(map, eroded, disc);
  const cv::Mat opened = ReconstructByDilation(eroded, map);
  cv::dilate(opened, dilated, disc);
  return ReconstructByErosion(dilated, opened);
}

void ApplyCentreBias(cv::Mat& map, double sigmaShare) {
  // With 300 columns and a share of 1/3, the centre is 149.5 and sigma 100, so column 0 on the
  // middle row is multiplied by about 0.33.
  const double cx = (map.cols - 1) / 2.0, cy = (map.rows - 1) / 2.0;
  const double sx = sigmaShare * map.cols, sy = sigmaShare * map.rows;
  for (int y = 0; y < map.rows; ++y) {
    float* row = map.ptr<float>(y);
    const double dy = (y - cy) / sy;
    for (int x = 0; x < map.cols; ++x) {
      const double dx = (x - cx) / sx;
      row[x] = static_cast<float>(row[x] * std::exp(-0.5 * (dx * dx + dy * dy)));
    }
  }
}

}  // namespace

cv::Mat MinimumBarrierDistance(const cv::Mat& channel, int passes) {
  CV_Assert(channel.type() == CV_8UC1 && !channel.empty());
  const int rows = channel.rows, cols = channel.cols;
  // Larger than any 8-bit barrier, so the first path offered is accepted. With no passes, inner
  // pixels keep this value.
  cv::Mat distance(rows, cols, CV_32SC1, cv::Scalar(INT_MAX));
  distance.row(0).setTo(0);
  distance.row(rows - 1).setTo(0);
  distance.col(0).setTo(0);
  distance.col(cols - 1).setTo(0);
  const cv::Mat values = channel.isContinuous() ? channel : channel.clone();
  // A seed's path is the seed alone, so its maximum and minimum both start as its own value.
  cv::Mat highest = values.clone(), lowest = values.clone();
  const BarrierPlanes planes{values.ptr<uchar>(), distance.ptr<int>(), highest.ptr<uchar>(),
                             lowest.ptr<uchar>()};
  for (int pass = 0; pass < passes; ++pass) {
    // Updates are made in place, so one forward pass can carry a path any distance right and down;
    // a turn left or up has to wait for a backward pass.
    if (pass % 2 == 0) {
      for (int y = 0; y < rows; ++y) {
        for (int x = 0, i = y * cols; x < cols; ++x, ++i) {
          if (y > 0) Relax(planes, i, i - cols);
          if (x > 0) Relax(planes, i, i - 1);
        }
      }
    } else {
      for (int y = rows - 1; y >= 0; --y) {
        for (int x = cols - 1, i = y * cols + cols - 1; x >= 0; --x, --i) {
          if (y + 1 < rows) Relax(planes, i, i + cols);
          if (x + 1 < cols) Relax(planes, i, i + 1);
        }
      }
    }
  }
  return distance;
}

cv::Mat ReconstructByDilation(const cv::Mat& marker, const cv::Mat& mask) {
  CV_Assert(marker.type() == CV_32FC1 && mask.type() == CV_32FC1 && marker.size() == mask.size());
  // Clamps a marker that exceeds the mask, and gives a new matrix with unbroken rows, leaving the
  // caller's marker untouched.
  cv::Mat result = cv::min(marker, mask);
  const cv::Mat limits = mask.isContinuous() ? mask : mask.clone();
  const int rows = result.rows, cols = result.cols;
  float* value = result.ptr<float>();
  const float* limit = limits.ptr<float>();
  // The 8-connected neighbours of (y, x) that a raster pass has already seen: those of the row
  // before and the pixel before (dy = -1 forward, dy = 1 backward).
  auto seen = [&](int y, int x, int dy, int* neighbours) {
    int count = 0;
    const int ny = y + dy;
    if (ny >= 0 && ny < rows) {
      for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx) {
        neighbours[count++] = ny * cols + nx;
      }
    }
    // Going forward, pixel (2, 3) yields (1, 2), (1, 3), (1, 4) and (2, 2): at most four, the size
    // of the caller's array.
    if (x + dy >= 0 && x + dy < cols) neighbours[count++] = y * cols + x + dy;
    return count;
  };
  // A forward and a backward pass carry most of the marker; the pixels that could still raise a
  // neighbour are queued and spread from.
  std::vector<int> queue;
  int neighbours[4];
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const int i = y * cols + x;
      float v = value[i];
      for (int k = 0, n = seen(y, x, -1, neighbours); k < n; ++k)
        v = std::max(v, value[neighbours[k]]);
      value[i] = std::min(v, limit[i]);
    }
  }
  for (int y = rows - 1; y >= 0; --y) {
    for (int x = cols - 1; x >= 0; --x) {
      const int i = y * cols + x;
      float v = value[i];
      const int n = seen(y, x, 1, neighbours);
      for (int k = 0; k < n; ++k) v = std::max(v, value[neighbours[k]]);
      value[i] = std::min(v, limit[i]);
      for (int k = 0; k < n; ++k) {
        const int q = neighbours[k];
        // Only neighbours this pass has already left behind are tested; those above and to the
        // left will still read this pixel's value later in the pass.
        if (value[q] < value[i] && value[q] < limit[q]) {
          queue.push_back(i);
          break;
        }
      }
    }
  }
  // Indexed because the queue grows inside the loop, which may move its storage.
  for (size_t head = 0; head < queue.size(); ++head) {
    const int i = queue[head];
    const int y = i / cols, x = i % cols;
    for (int ny = std::max(0, y - 1); ny <= std::min(rows - 1, y + 1); ++ny) {
      for (int nx = std::max(0, x - 1); nx <= std::min(cols - 1, x + 1); ++nx) {
        const int q = ny * cols + nx;
        // A pixel at its limit cannot rise, and without the second test it would be queued again
        // unchanged. One at 0.2 with limit 0.5 beside 0.8 rises to 0.5 and is queued.
        if (value[q] < value[i] && value[q] != limit[q]) {
          value[q] = std::min(value[i], limit[q]);
          queue.push_back(q);
        }
      }
    }
  }
  return result;
}

cv::Mat MinimumBarrierSaliency(const cv::Mat& photo, const MinimumBarrierSettings& settings) {
  CV_Assert(photo.type() == CV_8UC3 && !photo.empty());
  const double scale = static_cast<double>(settings.longerSide) / std::max(photo.cols, photo.rows);
  // A very thin photo keeps at least one pixel per side: 1000 by 1 at a scale of 0.3 would
  // otherwise round to no rows.
  const cv::Size smallSize(std::max(1, static_cast<int>(std::lround(photo.cols * scale))),
                           std::max(1, static_cast<int>(std::lround(photo.rows * scale))));
  cv::Mat small, colours;
  cv::resize(photo, small, smallSize, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  if (settings.labColours) {
    cv::cvtColor(small, colours, cv::COLOR_BGR2Lab);
  } else {
    colours = small;
  }

  std::vector<cv::Mat> channels;
  cv::split(colours, channels);
  cv::Mat map = cv::Mat::zeros(smallSize, CV_32FC1);
  for (const cv::Mat& channel : channels) {
    cv::Mat distance;
    MinimumBarrierDistance(channel, settings.passes).convertTo(distance, CV_32F);
    map += distance;
  }
  NormalizeToUnit(map);
  // Both cues span [0, 1] here, so they weigh equally; their sum can reach 2 and is rescaled.
  if (settings.backgroundness) {
    map += Backgroundness(colours, settings.borderShare);
    NormalizeToUnit(map);
  }

  if (settings.smoothingScale > 0) {
    // A map mean of 0.04 with scale 20 gives 20 * 0.2 = 4, a disc 9 pixels across. An all-zero map
    // gives radius 0 and skips smoothing.
    const int radius =
        static_cast<int>(std::lround(settings.smoothingScale * std::sqrt(cv::mean(map)[0])));
    if (radius >= 1) map = SmoothByReconstruction(map, radius);
  }
  if (settings.centreSigmaShare > 0) ApplyCentreBias(map, settings.centreSigmaShare);
  // The sigmoid is centred on 0.5, so the range lost to smoothing and the centre bias is restored
  // first. With slope 10, 0.8 becomes about 0.95 and 0 about 0.007.
  NormalizeToUnit(map);
  if (settings.sigmoidSlope > 0) {
    for (int y = 0; y < map.rows; ++y) {
      float* row = map.ptr<float>(y);
      for (int x = 0; x < map.cols; ++x) {
        row[x] =
            static_cast<float>(1.0 / (1.0 + std::exp(-settings.sigmoidSlope * (row[x] - 0.5))));
      }
    }
  }

  cv::Mat full, result;
  cv::resize(map, full, photo.size(), 0, 0, cv::INTER_LINEAR);
  // Stretches once more, as the sigmoid stops short of 0 and 1.
  cv::normalize(full, result, 0, 255, cv::NORM_MINMAX, CV_8U);
  return result;
}

}  // namespace vistrel
