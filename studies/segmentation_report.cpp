// Question: how far are our regions from regions that follow the object's outline, and how much
// of the maps' quality does that cost?
// Answer (dev sets): segmentations that keep every rule of SegmentImage's output but follow the
// mask (basins cut along it, joins kept to one side) take max F from 0.688 / 0.663 (SOD /
// PASCAL-S) to 0.735 / 0.726: the fixed stages can carry much better maps than our regions give
// them.
//
// Measures SegmentImage on folders of photos with ground-truth object masks.
//
// usage: segmentation_report [--raw] [--large W H] [--hashes] [--oracle] [--photos LIST] folder...
//   Each folder holds images/<name>.jpg (or .png) and masks/<name>.png (object where the mask is
//   above 127). For every scale it prints the mean region count, the achievable segmentation
//   accuracy (each region labelled with the mask value most of its pixels have; the fraction of
//   pixels then right), the boundary recall (fraction of mask-boundary pixels within 2 pixels of a
//   region border) and the mean and median time of the whole SegmentImage call per image.
//   Each photo is first prepared exactly as the program prepares it (contrast stretch,
//   edge-preserving smoothing, back to 8 bits), so the figures are those of the program's own
//   segmentations; the preparation is not timed.
//   --raw: segment the photos as loaded instead.
//   --photos LIST: only the photos of each folder named in LIST (one name a line, without
//   extension), e.g. the validation photos of the training set (training/photos-validate.txt).
//   --large W H: also time one photo of each folder upscaled to W x H.
//   --hashes: also print, per photo, one hash of all label maps and segment images, so that a
//   change meant to keep the output can be checked against the figures of the code before it.
//   --oracle: also score saliency maps against the masks (max F and MAE, as vistrel-eval scores
//   them): the maps the program paints from our segmentation, and those it paints, through the
//   same region lists, cues and inference, from four oracle segmentations that know the mask:
//     cut: every region of every scale cut in two along the mask (label x 2 + mask, renumbered in
//       raster order, segment images recomputed as region means). Its pieces can be slivers, so
//       it breaks the scale rule;
//     A and B: segmentations that follow the mask within every rule of SegmentImage's output
//       (guided_segmentation.h): the basins cut along the mask, every join kept to one side of
//       the mask except for regions too small for a scale that have no neighbour on their side;
//       at the coarse scales A dissolves the weak borders within a side as the fixed rule did
//       (strength below (s + 1) x the flat level), B every border within a side (the coarsest
//       such segmentation);
//     M: as A on our own basins, uncut: the mask takes only the merge decisions (the ceiling of
//       any rule or model for the merges alone).
//   The oracles say how much of the maps' quality is lost to regions that straddle the object's
//   outline, and A and B how much of that any segmentation under the scale rule could win back
//   ("gap closed": the share of the way from ours to the cut oracle, in max F and in MAE). Also
//   printed per scale: mean region count and achievable accuracy of each segmentation. Ours, A,
//   B and M are checked against the rules on every photo (the report stops with status 2 on a
//   breach); the count of photos on which the cut oracle breaks them is printed. Figures are
//   given for the whole folder and for its two halves (1st, 3rd, ... and 2nd, 4th, ... photo in
//   sorted name order), so that a setting chosen on one half can be confirmed on the other.
// The call uses the program's parameters: areas {9, 289, 1089}, scales {3, 17, 33}, 7, 6.5.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <vector>

#include "guided_segmentation.h"
#include "metrics.h"
#include "photo_list.h"
#include "pipeline_stages.h"
#include "vistrel/saliency_params.h"
#include "vistrel/saliency_pipeline.h"
#include "vistrel/segment_image.h"

using namespace vistrel;

namespace {

// the method's own segmentation settings, as the program segments a photo
constexpr SaliencyParams kMethod{};
constexpr int kScaleCount = 3;
constexpr const int* kAreas = kMethod.areas;
constexpr const int* kScales = kMethod.scales;
constexpr int kMarkerWindow = kMethod.markerWindow;
constexpr float kFlatLevel = kMethod.segmentationParam;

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
  std::set<std::string> photos;  // --photos: only these names (empty: all)
};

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

ImageScores ScoreMap(const cv::Mat& map, const cv::Mat& mask) {
  return ScoreImage(NormalizeMap(map), BinarizeMask(mask));
}

// The segmentations the maps are painted from: ours, the one cut along the mask, and the two
// that follow the mask within the scale rule, and the one whose merge decisions alone follow it.
enum Kind { kOurs, kCut, kRuleWeak, kRuleAll, kMaskMerges, kKindCount };

// One photo's figures for every kind of segmentation.
struct OracleFigures {
  ImageScores maps[kKindCount];
  int regions[kKindCount][kScaleCount] = {};
  double accuracy[kKindCount][kScaleCount] = {};
  double ruleMs = 0.0;  // both rule-keeping segmentations
  bool cutBreaksRules = false;
};

// Stops the report when a segmentation that should keep the rules breaks one: its figures would
// bound nothing.
void RequireRules(const char* what, const std::filesystem::path& photo, const cv::Mat& image,
                  const cv::Mat* labelMaps, const cv::Mat* segmentImages) {
  const std::string breach =
      FirstRuleBreach(image, labelMaps, segmentImages, kAreas, kScales, kScaleCount);
  if (breach.empty()) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s of %s breaks the segmentation's rules: %s\n", what, photo.c_str(),
               breach.c_str());
  std::exit(2);
}

OracleFigures MeasureOracles(const std::filesystem::path& photo, const cv::Mat& image,
                             const cv::Mat& mask, const cv::Mat& object, const cv::Mat* labelMaps,
                             const cv::Mat* segmentImages) {
  cv::Mat maps[kKindCount][kScaleCount], images[kKindCount][kScaleCount];
  for (int s = 0; s < kScaleCount; ++s) {
    maps[kOurs][s] = labelMaps[s];
    images[kOurs][s] = segmentImages[s];
  }
  SplitAlongMask(labelMaps, object, maps[kCut]);
  for (int s = 0; s < kScaleCount; ++s) images[kCut][s] = MeanColours(image, maps[kCut][s]);
  OracleFigures figures;
  const auto start = std::chrono::steady_clock::now();
  SegmentAlongMask(image, object, CoarseBorders::kWeak, kAreas, kScales, kScaleCount, kMarkerWindow,
                   kFlatLevel, maps[kRuleWeak], images[kRuleWeak]);
  SegmentAlongMask(image, object, CoarseBorders::kAll, kAreas, kScales, kScaleCount, kMarkerWindow,
                   kFlatLevel, maps[kRuleAll], images[kRuleAll]);
  const auto stop = std::chrono::steady_clock::now();
  SegmentAlongMask(image, object, CoarseBorders::kWeak, kAreas, kScales, kScaleCount, kMarkerWindow,
                   kFlatLevel, maps[kMaskMerges], images[kMaskMerges], Basins::kOurs);
  figures.ruleMs = std::chrono::duration<double, std::milli>(stop - start).count();
  RequireRules("our segmentation", photo, image, maps[kOurs], images[kOurs]);
  RequireRules("oracle A", photo, image, maps[kRuleWeak], images[kRuleWeak]);
  RequireRules("oracle B", photo, image, maps[kRuleAll], images[kRuleAll]);
  RequireRules("the mask-steered merges", photo, image, maps[kMaskMerges], images[kMaskMerges]);
  figures.cutBreaksRules =
      !FirstRuleBreach(image, maps[kCut], images[kCut], kAreas, kScales, kScaleCount).empty();
  for (int k = 0; k < kKindCount; ++k) {
    figures.maps[k] = ScoreMap(SaliencyMapOfSegmentation(maps[k], images[k]), mask);
    for (int s = 0; s < kScaleCount; ++s) {
      figures.regions[k][s] = RegionCount(maps[k][s]);
      figures.accuracy[k][s] = AchievableAccuracy(maps[k][s], object, figures.regions[k][s]);
    }
  }
  return figures;
}

void PrintOracleFigures(const std::vector<OracleFigures>& figures) {
  std::printf(
      "  saliency maps of ours and of four oracles: cut = every region cut in two along the\n"
      "  mask; A, B = following the mask within the scale rule (A dissolves weak borders within\n"
      "  a side, B every border within a side); M = the mask taking the merge decisions on our\n"
      "  own basins (uncut; weak borders within a side dissolved as A); gap closed = share of\n"
      "  the way from ours to cut\n");
  std::printf(
      "  %-24s %6s  max F %6s %6s %6s %6s %6s  MAE %6s %6s %6s %6s %6s  gap closed F A / B / M, "
      "MAE A / B / M\n",
      "", "photos", "ours", "cut", "A", "B", "M", "ours", "cut", "A", "B", "M");
  const char* names[3] = {"all photos", "half A (1st, 3rd, ...)", "half B (2nd, 4th, ...)"};
  for (int part = 0; part < 3; ++part) {
    MethodSummary summary[kKindCount];
    for (int k = 0; k < kKindCount; ++k) {
      std::vector<ImageScores> scores;
      for (size_t i = 0; i < figures.size(); ++i) {
        if (part > 0 && static_cast<int>(i % 2) != part - 1) continue;
        scores.push_back(figures[i].maps[k]);
      }
      summary[k] = SummarizeImages(scores);
    }
    const auto closedF = [&](int k) {
      return (summary[k].prAveragedMaxF - summary[kOurs].prAveragedMaxF) /
             (summary[kCut].prAveragedMaxF - summary[kOurs].prAveragedMaxF);
    };
    const auto closedMae = [&](int k) {
      return (summary[kOurs].mae - summary[k].mae) / (summary[kOurs].mae - summary[kCut].mae);
    };
    std::printf(
        "  %-24s %6d        %.4f %.4f %.4f %.4f %.4f      %.4f %.4f %.4f %.4f %.4f  %.2f / %.2f "
        "/ %.2f, %.2f / %.2f / %.2f\n",
        names[part], summary[kOurs].images, summary[kOurs].prAveragedMaxF,
        summary[kCut].prAveragedMaxF, summary[kRuleWeak].prAveragedMaxF,
        summary[kRuleAll].prAveragedMaxF, summary[kMaskMerges].prAveragedMaxF, summary[kOurs].mae,
        summary[kCut].mae, summary[kRuleWeak].mae, summary[kRuleAll].mae, summary[kMaskMerges].mae,
        closedF(kRuleWeak), closedF(kRuleAll), closedF(kMaskMerges), closedMae(kRuleWeak),
        closedMae(kRuleAll), closedMae(kMaskMerges));
  }
  const double n = static_cast<double>(figures.size());
  std::printf("  %-24s regions %8s %8s %8s %8s %8s  accuracy %6s %6s %6s %6s %6s\n", "per scale",
              "ours", "cut", "A", "B", "M", "ours", "cut", "A", "B", "M");
  for (int s = 0; s < kScaleCount; ++s) {
    double regions[kKindCount] = {}, accuracy[kKindCount] = {};
    for (const OracleFigures& f : figures) {
      for (int k = 0; k < kKindCount; ++k) {
        regions[k] += f.regions[k][s];
        accuracy[k] += f.accuracy[k][s];
      }
    }
    std::printf("  scale %d (side %2d)         ", s, kScales[s]);
    for (int k = 0; k < kKindCount; ++k) std::printf(" %8.1f", regions[k] / n);
    std::printf("          ");
    for (int k = 0; k < kKindCount; ++k) std::printf(" %6.4f", accuracy[k] / n);
    std::printf("\n");
  }
  double ms = 0.0;
  int cutBreaches = 0;
  for (const OracleFigures& f : figures) {
    ms += f.ruleMs;
    cutBreaches += f.cutBreaksRules;
  }
  std::printf(
      "  rules checked on every photo: ours, A, B and M keep them, cut breaks them on %d of %zu;"
      " A and B take %.1f ms per photo together\n",
      cutBreaches, figures.size(), ms / n);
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
  for (const std::string& path : ListPhotos((folder / "images").string())) {
    const std::filesystem::path photo(path);
    if (options.photos.empty() || options.photos.count(photo.stem().string()))
      photos.push_back(photo);
  }
  ScaleFigures sums[kScaleCount];
  std::vector<double> times;
  std::vector<OracleFigures> oracleFigures;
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
      oracleFigures.push_back(MeasureOracles(photo, image, mask, object, labelMaps, segmentImages));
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
  if (options.oracle) PrintOracleFigures(oracleFigures);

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
    } else if (arg == "--photos" && i + 1 < argc) {
      std::ifstream list(argv[++i]);
      std::string name;
      while (std::getline(list, name)) {
        if (!name.empty()) options.photos.insert(name);
      }
      if (options.photos.empty()) return false;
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
        "usage: segmentation_report [--raw] [--large W H] [--hashes] [--oracle] [--photos LIST] "
        "folder...\n");
    return 1;
  }
  cv::setNumThreads(0);  // single-threaded, as the program runs
  for (const std::string& folder : options.folders) ReportFolder(folder, options);
  return 0;
}
