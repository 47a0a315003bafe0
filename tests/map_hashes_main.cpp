// Prints the hashes of what the pipeline makes of photos (see map_hashes.h).
//
//   map_hashes PHOTO ...          one line per photo: path, three label-map hashes, map hash
//   map_hashes --table SAMPLES    the whole table of tests/map_hashes.txt: the sample photos of
//                                 the folder SAMPLES by file name, then the synthetic photos
//
// After a deliberate change of the labels or the maps, rewrite the checked-in table with
//   build/tests/map_hashes --table samples > tests/map_hashes.txt
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "map_hashes.h"

using namespace vistrel;

namespace {

int PrintPhotos(int count, char** paths) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    const cv::Mat image = cv::imread(paths[i], cv::IMREAD_COLOR);
    if (image.empty()) {
      std::fprintf(stderr, "map_hashes: cannot read %s\n", paths[i]);
      status = 1;
      continue;
    }
    std::printf("%s\n", FormatHashes(paths[i], HashPipeline(image)).c_str());
    std::fflush(stdout);
  }
  return status;
}

int PrintTable(const std::string& samples) {
  std::vector<std::filesystem::path> photos;
  for (const auto& entry : std::filesystem::directory_iterator(samples)) {
    if (entry.is_regular_file() && entry.path().extension() == ".jpg") photos.push_back(entry);
  }
  std::sort(photos.begin(), photos.end());
  std::printf(
      "# What the pipeline makes of the sample photos and the synthetic photos of map_hashes.cpp:\n"
      "# name, FNV-1a 64 hashes of the label maps of scales 0, 1, 2 and of the saliency map.\n"
      "# Checked by the test MapHashes; after a deliberate change of labels or maps rewrite it "
      "with\n"
      "#   build/tests/map_hashes --table samples > tests/map_hashes.txt\n");
  for (const auto& photo : photos) {
    const cv::Mat image = cv::imread(photo.string(), cv::IMREAD_COLOR);
    if (image.empty()) {
      std::fprintf(stderr, "map_hashes: cannot read %s\n", photo.c_str());
      return 1;
    }
    std::printf("%s\n", FormatHashes(photo.filename().string(), HashPipeline(image)).c_str());
  }
  for (const SyntheticPhoto& photo : SyntheticPhotos()) {
    std::printf("%s\n", FormatHashes(photo.name, HashPipeline(photo.image)).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  if (argc == 3 && std::strcmp(argv[1], "--table") == 0) return PrintTable(argv[2]);
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "Usage: map_hashes PHOTO ...\n       map_hashes --table SAMPLES_DIR\n");
    return 2;
  }
  return PrintPhotos(argc - 1, argv + 1);
}
