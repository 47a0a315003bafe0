// Measures SegmentImage on folders of photos with ground-truth object masks.
//
// usage: segmentation_report [--raw] [--large W H] [--hashes] [--oracle] folder...
//   Each folder holds images/<name>.jpg (or .png) and masks/<name>.png (object where the mask is
//   above 127). For every scale it prints the mean region count, the achievable segmentation
//   accuracy (each region labelled with the mask value most of its pixels have; the fraction of
//   pixels then right), the boundary recall (fraction of mask-boundary pixels within 2 pixels of a
//   region border) and the mean and median time of the whole SegmentImage call per image.
//   Each photo is first prepared exactly as the program prepares it (contrast stretch,
//   edge-preserving smoothing, back to 8 bits), so the figures are those of the program's own
//   segmentations; the preparation is not timed.
//   --raw: segment the photos as loaded instead.
//   --large W H: also time one photo of each folder upscaled to W x H.
//   --hashes: also print, per photo, one hash of all label maps and segment images, so that a
//   change meant to keep the output can be checked against the figures of the code before it.
//   --oracle: also score saliency maps against the masks (max F and MAE, as vistrel-eval scores
//   them): the maps the program paints from our segmentation, and those it paints from an oracle
//   segmentation in which every region of every scale is cut in two along the mask (label x 2 +
//   mask, renumbered in raster order, segment images recomputed as region means), through the
//   same region lists, cues and inference. The oracle says how much of the maps' quality is lost
//   to regions that straddle the object's outline. Printed for the whole folder and for its two
//   halves (1st, 3rd, ... and 2nd, 4th, ... photo in sorted name order), so that a setting chosen
//   on one half can be confirmed on the other.
// The call uses the program's parameters: areas {9, 289, 1089}, scales {3, 17, 33}, 7, 6.5.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "metrics.h"
#include "photo_list.h"
#include "pipeline_stages.h"
#include "vistrel/saliency_pipeline.h"
#include "vistrel/segment_image.h"

using namespace vistrel;

namespace {

constexpr int kScaleCount = 3;
const int kAreas[kScaleCount] = {9, 289, 1089};
const int kScales[kScaleCount] = {3, 17, 33};
constexpr int kMarkerWindow = 7;
constexpr float kFlatLevel = 6.5f;

struct ScaleFigures {
  double regions = 0.0;
  double accuracy = 0.0;
  double recall = 0.0;
};

struct Options {
  bool raw = false;
  bool hashes = false;
  bool oracle = false;
  cv::Size large;
  std::vector<std::string> folders;
};

double AchievableAccuracy(const cv::Mat& labels, const cv::Mat& object, int regionCount) {
  std::vector<int> inside(regionCount, 0), total(regionCount, 0);
  for (int y = 0; y < labels.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    const uchar* mask = object.ptr<uchar>(y);
    for (int x = 0; x < labels.cols; ++x) {
      ++total[label[x]];
      if (mask[x]) ++inside[label[x]];
    }
  }
  long right = 0;
  for (int r = 0; r < regionCount; ++r) right += std::max(inside[r], total[r] - inside[r]);
  return static_cast<double>(right) / static_cast<double>(labels.total());
}

// Pixels with a 4-neighbour of another value.
template <typename T>
cv::Mat BorderPixels(const cv::Mat& values) {
  cv::Mat border = cv::Mat::zeros(values.size(), CV_8UC1);
  for (int y = 0; y < values.rows; ++y) {
    const T* row = values.ptr<T>(y);
    const T* next = y + 1 < values.rows ? values.ptr<T>(y + 1) : nullptr;
    for (int x = 0; x < values.cols; ++x) {
      if (x + 1 < values.cols && row[x] != row[x + 1]) {
        border.at<uchar>(y, x) = 1;
        border.at<uchar>(y, x + 1) = 1;
      }
      if (next && row[x] != next[x]) {
        border.at<uchar>(y, x) = 1;
        border.at<uchar>(y + 1, x) = 1;
      }
    }
  }
  return border;
}

double BoundaryRecall(const cv::Mat& labels, const cv::Mat& object) {
  const cv::Mat truth = BorderPixels<uchar>(object);
  cv::Mat near;
  cv::dilate(BorderPixels<int>(labels), near, cv::Mat::ones(5, 5, CV_8UC1));
  const int truthCount = cv::countNonZero(truth);
  if (truthCount == 0) return 1.0;
  cv::Mat found;
  cv::bitwise_and(truth, near, found);
  return static_cast<double>(cv::countNonZero(found)) / truthCount;
}

// FNV-1a over the sizes, types and bytes of every scale's label map and segment image.
uint64_t HashOutputs(const cv::Mat* labelMaps, const cv::Mat* segmentImages) {
  uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](const uchar* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  };
  for (int s = 0; s < kScaleCount; ++s) {
    for (const cv::Mat* m : {&labelMaps[s], &segmentImages[s]}) {
      const int shape[3] = {m->rows, m->cols, m->type()};
      mix(reinterpret_cast<const uchar*>(shape), sizeof(shape));
      for (int y = 0; y < m->rows; ++y) mix(m->ptr<uchar>(y), m->cols * m->elemSize());
    }
  }
  return hash;
}

// Every region of every scale cut in two along the mask: label x 2 + mask, renumbered 0 .. m - 1
// in raster order of the parts' first pixels (the parts of a region need not be 4-connected).
// Finer parts stay inside coarser ones, since both scales are cut by the same mask.
void SplitAlongMask(const cv::Mat* labelMaps, const cv::Mat& object, cv::Mat* split) {
  for (int s = 0; s < kScaleCount; ++s) {
    double largest = 0.0;
    cv::minMaxLoc(labelMaps[s], nullptr, &largest);
    std::vector<int> renumbered(2 * (static_cast<size_t>(largest) + 1), -1);
    split[s].create(labelMaps[s].size(), CV_32SC1);
    int count = 0;
    for (int y = 0; y < object.rows; ++y) {
      const int* label = labelMaps[s].ptr<int>(y);
      const uchar* mask = object.ptr<uchar>(y);
      int* out = split[s].ptr<int>(y);
      for (int x = 0; x < object.cols; ++x) {
        int& number = renumbered[2 * static_cast<size_t>(label[x]) + (mask[x] ? 1 : 0)];
        if (number < 0) number = count++;
        out[x] = number;
      }
    }
  }
}

// Each region painted with its mean colour, rounded half up, as SegmentImage paints it.
cv::Mat MeanColours(const cv::Mat& image, const cv::Mat& labels) {
  double largest = 0.0;
  cv::minMaxLoc(labels, nullptr, &largest);
  const size_t count = static_cast<size_t>(largest) + 1;
  std::vector<int64_t> sums(3 * count, 0), sizes(count, 0);
  for (int y = 0; y < image.rows; ++y) {
    const uchar* colour = image.ptr<uchar>(y);
    const int* label = labels.ptr<int>(y);
    for (int x = 0; x < image.cols; ++x) {
      for (int k = 0; k < 3; ++k) sums[3 * label[x] + k] += colour[3 * x + k];
      ++sizes[label[x]];
    }
  }
  cv::Mat painted(image.size(), CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    uchar* out = painted.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x) {
      const int64_t size = sizes[label[x]];
      for (int k = 0; k < 3; ++k)
        out[3 * x + k] = static_cast<uchar>((2 * sums[3 * label[x] + k] + size) / (2 * size));
    }
  }
  return painted;
}

ImageScores ScoreMap(const cv::Mat& map, const cv::Mat& mask) {
  return ScoreImage(NormalizeMap(map), BinarizeMask(mask));
}

// Scores of the maps painted from our segmentation and from the oracle's.
struct MapScores {
  ImageScores ours;
  ImageScores oracle;
};

MapScores ScoreMaps(const cv::Mat& image, const cv::Mat& mask, const cv::Mat& object,
                    const cv::Mat* labelMaps, const cv::Mat* segmentImages) {
  MapScores scores;
  scores.ours = ScoreMap(SaliencyMapOfSegmentation(labelMaps, segmentImages), mask);
  cv::Mat split[kScaleCount], splitImages[kScaleCount];
  SplitAlongMask(labelMaps, object, split);
  for (int s = 0; s < kScaleCount; ++s) splitImages[s] = MeanColours(image, split[s]);
  scores.oracle = ScoreMap(SaliencyMapOfSegmentation(split, splitImages), mask);
  return scores;
}

void PrintMapScores(const std::vector<MapScores>& scores) {
  std::printf("  saliency maps            photos  max F ours / oracle  MAE ours / oracle\n");
  const char* names[3] = {"all photos", "half A (1st, 3rd, ...)", "half B (2nd, 4th, ...)"};
  for (int part = 0; part < 3; ++part) {
    std::vector<ImageScores> ours, oracle;
    for (size_t i = 0; i < scores.size(); ++i) {
      if (part > 0 && static_cast<int>(i % 2) != part - 1) continue;
      ours.push_back(scores[i].ours);
      oracle.push_back(scores[i].oracle);
    }
    const MethodSummary a = SummarizeImages(ours), b = SummarizeImages(oracle);
    std::printf("  %-24s %6d  %10.4f / %.4f  %8.4f / %.4f\n", names[part], a.images,
                a.prAveragedMaxF, b.prAveragedMaxF, a.mae, b.mae);
  }
}

double SegmentTimed(const cv::Mat& image, cv::Mat* labelMaps, cv::Mat* segmentImages) {
  const auto start = std::chrono::steady_clock::now();
  SegmentImage(image, labelMaps, segmentImages, kAreas, kScales, kScaleCount, kMarkerWindow,
               kFlatLevel);
  const auto stop = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

cv::Mat LoadPhoto(const std::string& path, bool raw) {
  const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (image.empty() || raw) return image;
  return SmoothForSegmentation(image);
}

void ReportFolder(const std::string& folderName, const Options& options) {
  const std::filesystem::path folder(folderName);
  std::vector<std::filesystem::path> photos;
  for (const std::string& path : ListPhotos((folder / "images").string()))
    photos.emplace_back(path);
  ScaleFigures sums[kScaleCount];
  std::vector<double> times;
  std::vector<MapScores> mapScores;
  cv::Size sizeSum(0, 0);
  cv::Mat labelMaps[kScaleCount], segmentImages[kScaleCount];
  // the first colour conversion of a process builds OpenCV's tables; keep that out of the times
  if (!photos.empty())
    SegmentTimed(LoadPhoto(photos.front().string(), true), labelMaps, segmentImages);
  for (const auto& photo : photos) {
    const cv::Mat image = LoadPhoto(photo.string(), options.raw);
    const std::filesystem::path maskPath = folder / "masks" / (photo.stem().string() + ".png");
    const cv::Mat mask = cv::imread(maskPath.string(), cv::IMREAD_GRAYSCALE);
    if (image.empty() || mask.empty() || mask.size() != image.size()) {
      std::printf("skipped %s (photo or mask unreadable, or sizes differ)\n", photo.c_str());
      continue;
    }
    const cv::Mat object = mask > 127;
    times.push_back(SegmentTimed(image, labelMaps, segmentImages));
    if (options.hashes) {
      std::printf("hash %s %016" PRIx64 "\n", photo.filename().c_str(),
                  HashOutputs(labelMaps, segmentImages));
    }
    sizeSum += image.size();
    if (options.oracle)
      mapScores.push_back(ScoreMaps(image, mask, object, labelMaps, segmentImages));
    for (int s = 0; s < kScaleCount; ++s) {
      double largest = 0.0;
      cv::minMaxLoc(labelMaps[s], nullptr, &largest);
      const int regionCount = static_cast<int>(largest) + 1;
      sums[s].regions += regionCount;
      sums[s].accuracy += AchievableAccuracy(labelMaps[s], object, regionCount);
      sums[s].recall += BoundaryRecall(labelMaps[s], object);
    }
  }
  const double n = static_cast<double>(times.size());
  if (times.empty()) {
    std::printf("%s: no photos\n", folderName.c_str());
    return;
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  double total = 0.0;
  for (double t : times) total += t;
  std::printf("%s: %zu photos, mean size %.0f x %.0f, %s\n", folderName.c_str(), times.size(),
              sizeSum.width / n, sizeSum.height / n,
              options.raw ? "as loaded" : "prepared as the program prepares them");
  std::printf("  time per image (all scales): mean %.2f ms, median %.2f ms, max %.2f ms\n",
              total / n, sorted[sorted.size() / 2], sorted.back());
  std::printf("  scale  side  regions  accuracy  boundary recall\n");
  for (int s = 0; s < kScaleCount; ++s) {
    std::printf("  %5d  %4d  %7.1f  %8.4f  %15.4f\n", s, kScales[s], sums[s].regions / n,
                sums[s].accuracy / n, sums[s].recall / n);
  }
  if (options.oracle) PrintMapScores(mapScores);

  if (options.large.area() > 0) {
    cv::Mat large;
    cv::resize(LoadPhoto(photos.front().string(), options.raw), large, options.large, 0, 0,
               cv::INTER_LINEAR);
    const double ms = SegmentTimed(large, labelMaps, segmentImages);
    std::printf("  %s upscaled to %d x %d: %.1f ms, regions", photos.front().filename().c_str(),
                large.cols, large.rows, ms);
    for (int s = 0; s < kScaleCount; ++s) {
      double largest = 0.0;
      cv::minMaxLoc(labelMaps[s], nullptr, &largest);
      std::printf(" %d", static_cast<int>(largest) + 1);
    }
    std::printf("\n");
    if (options.hashes) {
      std::printf("hash %s@%dx%d %016" PRIx64 "\n", photos.front().filename().c_str(), large.cols,
                  large.rows, HashOutputs(labelMaps, segmentImages));
    }
  }
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "--hashes") {
      options.hashes = true;
    } else if (arg == "--oracle") {
      options.oracle = true;
    } else if (arg == "--large" && i + 2 < argc) {
      options.large.width = std::atoi(argv[++i]);
      options.large.height = std::atoi(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return false;
    } else {
      options.folders.push_back(arg);
    }
  }
  return !options.folders.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::printf(
        "usage: segmentation_report [--raw] [--large W H] [--hashes] [--oracle] folder...\n");
    return 1;
  }
  cv::setNumThreads(0);  // single-threaded, as the program runs
  for (const std::string& folder : options.folders) ReportFolder(folder, options);
  return 0;
}
