// Times the over-segmentation on its own: ColourGradient and OverSegment on every photo of some
// folders, each photo prepared as the program prepares it and converted to L*a*b*, plus photos
// upscaled to given sizes. Prints the median time of each over the photos, and one hash of all
// label maps, so that a change meant to keep the labels can be checked against the code before it.
//
// usage: over_segment_bench [--repeat N] [--large W H]... folder...
//   folder: photos (.jpg, .jpeg, .png, .bmp) directly inside it, or in its images/ subfolder.
//   --repeat N: time each call N times and keep the fastest (default 3).
//   --large W H: also time the first photo of the first folder upscaled to W x H (repeatable).
// The marker window is the one SegmentImage uses for the photo's size.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "over_segment.h"
#include "photo_list.h"
#include "pipeline_stages.h"

using namespace vistrel;

namespace {

constexpr int kMarkerWindow = 7;

// as SegmentImage chooses it: the window grows with the photo beyond 640 x 480
int WindowFor(cv::Size size) {
  const double factor = std::sqrt(static_cast<double>(size.area()) / (640.0 * 480.0));
  if (factor <= 1.0) return kMarkerWindow;
  return static_cast<int>(kMarkerWindow * factor) | 1;
}

struct Times {
  std::vector<double> gradient, overSegment;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
double FastestMs(int repeat, F&& call) {
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    call();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

void Mix(uint64_t& hash, const cv::Mat& m) {
  for (int y = 0; y < m.rows; ++y) {
    const uchar* bytes = m.ptr<uchar>(y);
    for (size_t i = 0; i < m.cols * m.elemSize(); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
}

// Times one photo (CV_8UC3 BGR, prepared) and mixes its labels into hash.
void TimePhoto(const cv::Mat& image, int repeat, Times& times, uint64_t& hash, int& regions) {
  cv::Mat lab;
  cv::cvtColor(image, lab, cv::COLOR_BGR2Lab);
  cv::Mat gradient, labels;
  times.gradient.push_back(FastestMs(repeat, [&] { gradient = ColourGradient(lab); }));
  const int window = WindowFor(image.size());
  times.overSegment.push_back(
      FastestMs(repeat, [&] { regions = OverSegment(lab, gradient, window, labels); }));
  Mix(hash, labels);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::vector<cv::Size> large;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--large" && i + 2 < argc) {
      const int w = std::atoi(argv[++i]);
      const int h = std::atoi(argv[++i]);
      if (w < 1 || h < 1) {
        std::fprintf(stderr, "over_segment_bench: --large needs two sizes of at least 1\n");
        return 2;
      }
      large.emplace_back(w, h);
    } else if (!arg.empty() && arg[0] != '-') {
      folders.push_back(arg);
    } else {
      std::fprintf(stderr, "usage: over_segment_bench [--repeat N] [--large W H]... folder...\n");
      return 2;
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "usage: over_segment_bench [--repeat N] [--large W H]... folder...\n");
    return 2;
  }
  std::string first;
  for (const std::string& folder : folders) {
    const std::filesystem::path images = std::filesystem::path(folder) / "images";
    const std::vector<std::string> photos =
        ListPhotos(std::filesystem::is_directory(images) ? images.string() : folder);
    Times times;
    uint64_t hash = 14695981039346656037ull;
    int regions = 0;
    long regionSum = 0;
    for (const std::string& photo : photos) {
      const cv::Mat image = cv::imread(photo, cv::IMREAD_COLOR);
      if (image.empty()) continue;
      if (first.empty()) first = photo;
      TimePhoto(SmoothForSegmentation(image), repeat, times, hash, regions);
      regionSum += regions;
    }
    if (times.gradient.empty()) {
      std::printf("%s: no photos\n", folder.c_str());
      continue;
    }
    std::printf(
        "%s: %zu photos, median gradient %.3f ms, over-segmentation %.3f ms, "
        "%.1f regions, labels %016" PRIx64 "\n",
        folder.c_str(), times.gradient.size(), Median(times.gradient), Median(times.overSegment),
        static_cast<double>(regionSum) / times.gradient.size(), hash);
  }
  for (const cv::Size size : large) {
    if (first.empty()) break;
    cv::Mat image;
    cv::resize(SmoothForSegmentation(cv::imread(first, cv::IMREAD_COLOR)), image, size, 0, 0,
               cv::INTER_LINEAR);
    Times times;
    uint64_t hash = 14695981039346656037ull;
    int regions = 0;
    TimePhoto(image, repeat, times, hash, regions);
    std::printf(
        "%s upscaled to %d x %d (window %d): gradient %.1f ms, over-segmentation %.1f ms, "
        "%d regions, labels %016" PRIx64 "\n",
        std::filesystem::path(first).filename().c_str(), size.width, size.height, WindowFor(size),
        times.gradient[0], times.overSegment[0], regions, hash);
  }
  return 0;
}
