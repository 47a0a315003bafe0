// Times BuildRegionList and ReleaseRegionList on the label maps of folders of photos, as the
// pipeline calls them: the three scales of a photo listed, then released. The photos are
// segmented once up front; each timing starts from a fresh copy of the maps.
//
//   build/bench/region_list_bench [--repeat N] folder ...
//
//   --repeat N   lists every photo's maps N times and keeps the fastest (default 5)
//   --size WxH   resizes every photo to W x H first (bilinear), for large photos
//
// Prints the median milliseconds per photo (all scales) and a hash of the relabelled maps,
// pixel lists, centroids and neighbour lists, so that a faster listing can be checked against
// the one before it.

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "photo_list.h"
#include "pipeline_stages.h"
#include "region_list.h"
#include "vistrel/saliency_params.h"
#include "vistrel/segment_image.h"

using namespace vistrel;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kScaleCount = 3;

struct PhotoMaps {
  cv::Mat labelMaps[kScaleCount];
};

PhotoMaps SegmentPhoto(const cv::Mat& image) {
  const SaliencyParams params;
  const cv::Mat smoothed = SmoothForSegmentation(image, params);
  PhotoMaps maps;
  cv::Mat segmentImages[kScaleCount];
  for (int s = 0; s < kScaleCount; ++s) {
    maps.labelMaps[s].create(smoothed.rows, smoothed.cols, CV_32SC1);
    segmentImages[s].create(smoothed.rows, smoothed.cols, CV_8UC3);
  }
  SegmentImage(smoothed, maps.labelMaps, segmentImages, params.areas, params.scales, kScaleCount,
               MarkerWindowForSize(smoothed.size(), params.markerWindow), params.segmentationParam);
  return maps;
}

// FNV-1a over the bytes of a value
struct Hash {
  uint64_t value = 1469598103934665603u;
  void Add(const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211u;
  }
  template <typename T>
  void Add(const T& v) {
    Add(&v, sizeof v);
  }
};

void HashLists(Hash& hash, const RegionList lists[], const cv::Mat maps[]) {
  for (int s = 0; s < kScaleCount; ++s) {
    hash.Add(maps[s].ptr(), maps[s].total() * maps[s].elemSize());
    for (const SegPatch* region : lists[s]) {
      hash.Add(region->index);
      hash.Add(region->centroidX);
      hash.Add(region->centroidY);
      hash.Add(region->pixels.data(), region->pixels.size() * sizeof(cv::Point));
      const std::vector<int>& touching = region->BoardList();
      hash.Add(touching.size());
      hash.Add(touching.data(), touching.size() * sizeof(int));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  cv::Size size;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (!ParseSize(argv[++i], size)) {
        std::fprintf(stderr, "region_list_bench: bad size %s\n", argv[i]);
        return 2;
      }
    } else {
      folders.push_back(argv[i]);
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "Usage: region_list_bench [--repeat N] [--size WxH] folder ...\n");
    return 2;
  }
  std::vector<PhotoMaps> photos;
  for (const std::string& folder : folders) {
    for (const std::string& path : ListPhotos(folder)) {
      cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
      if (image.empty()) continue;
      if (!size.empty()) cv::resize(image, image, size, 0, 0, cv::INTER_LINEAR);
      photos.push_back(SegmentPhoto(image));
    }
  }
  std::vector<double> best(photos.size(), 1e30);
  Hash hash;
  for (int r = 0; r < repeat; ++r) {
    for (size_t p = 0; p < photos.size(); ++p) {
      cv::Mat maps[kScaleCount];
      for (int s = 0; s < kScaleCount; ++s) maps[s] = photos[p].labelMaps[s].clone();
      RegionList lists[kScaleCount];
      const Clock::time_point start = Clock::now();
      for (int s = 0; s < kScaleCount; ++s) BuildRegionList(lists[s], maps[s]);
      const Clock::time_point built = Clock::now();
      if (r == 0) HashLists(hash, lists, maps);
      const Clock::time_point released = Clock::now();
      for (RegionList& list : lists) ReleaseRegionList(list);
      const Clock::time_point end = Clock::now();
      const double ms = std::chrono::duration<double, std::milli>(built - start).count() +
                        std::chrono::duration<double, std::milli>(end - released).count();
      best[p] = std::min(best[p], ms);
    }
  }
  std::sort(best.begin(), best.end());
  const double median = best.empty() ? 0.0 : best[best.size() / 2];
  std::printf("photos %zu, median %.4f ms per photo (three scales, listed and released)\n",
              photos.size(), median);
  std::printf("hash %016" PRIx64 "\n", hash.value);
  return 0;
}
