// Photo bytes -> header and structure checks -> decoding -> saliency map, as the program takes a
// photo file. Photos are held to 4096 pixels so that each run stays short; what the header
// declares must be what the decoder then finds, or a photo could pass the pixel limit and be
// decoded larger.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "process_image.h"
#include "vistrel/saliency_pipeline.h"

namespace {

constexpr int64_t kFuzzMaxPixels = 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // the image library's own warnings are noise here
  cv::setNumThreads(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  const PhotoCheck check = CheckPhotoBytes(data, size, kFuzzMaxPixels);
  if (check.refused || size == 0) return 0;
  cv::Mat image;
  try {
    const cv::Mat bytes(1, static_cast<int>(size), CV_8U, const_cast<uint8_t*>(data));
    image = cv::imdecode(bytes, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return 0;  // the program reports it and goes on
  }
  if (image.empty()) return 0;
  if (check.header.sizeKnown) {
    const auto w = static_cast<uint64_t>(image.cols), h = static_cast<uint64_t>(image.rows);
    const bool same = (w == check.header.width && h == check.header.height) ||
                      (w == check.header.height && h == check.header.width);  // rotated
    if (!same) {
      std::fprintf(stderr, "%s header declares %llu x %llu, decoded %llu x %llu\n",
                   FormatName(check.header.format),
                   static_cast<unsigned long long>(check.header.width),
                   static_cast<unsigned long long>(check.header.height),
                   static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
      std::abort();
    }
  }
  if (image.total() > static_cast<size_t>(kFuzzMaxPixels)) return 0;
  try {
    const cv::Mat map = ComputeSaliencyMap(image);
    if (map.size() != image.size() || map.type() != CV_8UC1) std::abort();
  } catch (const MessageLayoutError&) {
    // the program's one fatal condition, reported by the caller
  }
  return 0;
}
