/*
 * Turns the pipeline's results for one photo into four 64-bit fingerprints, converts them to and
 * from table lines, and draws the synthetic photos. HashPipeline runs the smoothing and
 * segmentation itself to get at the label maps, then runs the whole saliency computation
 * separately on the same image with the same parameters. The drawing helpers take their randomness
 * from a seeded Sequence, so a changed number or order of draws changes the pixels and with them
 * the hashes.
 */
#include "map_hashes.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "pipeline_stages.h"
#include "vistrel/saliency_pipeline.h"
#include "vistrel/segment_image.h"

namespace vistrel {

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Takes the running hash and returns the new one, so chained calls give the same result as one
// call over the joined bytes. The product wraps modulo 2^64, which FNV relies on.
uint64_t HashBytes(uint64_t hash, const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

// A fixed linear congruential sequence, so the photos do not depend on any library's generator.
class Sequence {
 public:
  explicit Sequence(uint32_t seed) : state_(seed) {}
  int Next(int bound) {
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, so the lowest eight are
    // dropped. The result lies in 0 to bound - 1; bound must be positive.
    return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(bound));
  }

 private:
  uint32_t state_;
};

cv::Mat Noise(cv::Size size, cv::Vec3b base, int amplitude, uint32_t seed) {
  cv::Mat image(size, CV_8UC3);
  Sequence random(seed);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      cv::Vec3b& pixel = image.at<cv::Vec3b>(y, x);
      for (int c = 0; c < 3; ++c) {
        // Next excludes its bound, hence amplitude + 1: base 140 with amplitude 11 gives 140 to
        // 151. Sums above 255 are clamped instead of wrapping to dark values.
        pixel[c] = cv::saturate_cast<unsigned char>(base[c] + random.Next(amplitude + 1));
      }
    }
  }
  return image;
}

void FillDisc(cv::Mat& image, cv::Point centre, int radius, cv::Vec3b colour) {
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const int dx = x - centre.x;
      const int dy = y - centre.y;
      if (dx * dx + dy * dy <= radius * radius) image.at<cv::Vec3b>(y, x) = colour;
    }
  }
}

void FillBox(cv::Mat& image, cv::Rect box, cv::Vec3b colour) {
  // Clipped first, because OpenCV throws on a region that reaches outside the matrix.
  image(box & cv::Rect(0, 0, image.cols, image.rows)).setTo(cv::Scalar(colour));
}

// Colour blocks of a grid, each with its own noise, and a disc that spans several of them.
cv::Mat Blocks(cv::Size size, int blockSide, uint32_t seed) {
  cv::Mat image(size, CV_8UC3);
  Sequence random(seed);
  for (int y0 = 0; y0 < size.height; y0 += blockSide) {
    for (int x0 = 0; x0 < size.width; x0 += blockSide) {
      const cv::Vec3b base(random.Next(200), random.Next(200), random.Next(200));
      // Blocks at the right and bottom edges are cut to fit: with width 97 and side 13 the last
      // column starts at 91 and is 6 pixels wide.
      const cv::Rect box = cv::Rect(x0, y0, blockSide, blockSide) & cv::Rect(cv::Point(), size);
      Noise(box.size(), base, 20, random.Next(1 << 20)).copyTo(image(box));
    }
  }
  FillDisc(image, cv::Point(size.width * 3 / 5, size.height / 2), size.height / 4,
           cv::Vec3b(30, 60, 230));
  return image;
}

}  // namespace

uint64_t HashMatrix(const cv::Mat& matrix) {
  uint64_t hash = kFnvOffset;
  const int header[3] = {matrix.type(), matrix.rows, matrix.cols};
  hash = HashBytes(hash, header, sizeof header);
  // Only the pixels of a row are hashed. In a view of a larger matrix the rows are further apart
  // than this, and the bytes between them must not count.
  const size_t rowBytes = matrix.cols * matrix.elemSize();
  for (int y = 0; y < matrix.rows; ++y) hash = HashBytes(hash, matrix.ptr(y), rowBytes);
  return hash;
}

MapHashes HashPipeline(const cv::Mat& image) {
  const SaliencyParams params;
  MapHashes hashes;
  // the label maps exactly as the pipeline asks for them
  const cv::Mat smoothed = SmoothForSegmentation(image, params);
  cv::Mat labelMaps[3];
  cv::Mat segmentImages[3];
  SegmentImage(smoothed, labelMaps, segmentImages, params.areas, params.scales, 3,
               params.markerWindow, params.segmentationParam);
  for (int s = 0; s < 3; ++s) hashes.labels[s] = HashMatrix(labelMaps[s]);
  hashes.map = HashMatrix(ComputeSaliencyMap(image, params));
  return hashes;
}

std::string FormatHashes(const std::string& name, const MapHashes& hashes) {
  // Four fields of 16 digits and three spaces take 67 characters, so the terminating null fits as
  // well.
  char text[4 * 17 + 1];
  std::snprintf(text, sizeof text, "%016" PRIx64 " %016" PRIx64 " %016" PRIx64 " %016" PRIx64,
                hashes.labels[0], hashes.labels[1], hashes.labels[2], hashes.map);
  return name + " " + text;
}

bool ParseHashes(const std::string& line, std::string& name, MapHashes& hashes) {
  if (line.empty() || line[0] == '#') return false;
  std::istringstream words(line);
  std::string fields[4];
  if (!(words >> name >> fields[0] >> fields[1] >> fields[2] >> fields[3])) return false;
  uint64_t values[4];
  for (int i = 0; i < 4; ++i) {
    if (fields[i].size() != 16) return false;
    size_t used = 0;
    try {
      values[i] = std::stoull(fields[i], &used, 16);
    } catch (const std::exception&) {
      return false;
    }
    // stoull stops quietly at the first character that is no hex digit, so a field with 8 digits
    // and 8 other letters gives used = 8 and is rejected here.
    if (used != 16) return false;
  }
  // Written only after all four fields have parsed, so a rejected line leaves hashes as it was;
  // name may already have been overwritten.
  for (int s = 0; s < 3; ++s) hashes.labels[s] = values[s];
  hashes.map = values[3];
  return true;
}

std::vector<SyntheticPhoto> SyntheticPhotos() {
  std::vector<SyntheticPhoto> photos;

  cv::Mat object = Noise(cv::Size(160, 120), cv::Vec3b(40, 140, 60), 11, 1);
  FillDisc(object, cv::Point(80, 60), 24, cv::Vec3b(30, 40, 220));
  FillBox(object, cv::Rect(12, 80, 30, 22), cv::Vec3b(200, 120, 30));
  photos.push_back({"object_on_noise_160x120", object});

  photos.push_back({"blocks_97x61", Blocks(cv::Size(97, 61), 13, 2)});
  // above 640 x 480 the segmentation widens its marker window
  photos.push_back({"blocks_800x600", Blocks(cv::Size(800, 600), 70, 3)});
  photos.push_back({"flat_64x48", cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 90, 200))});
  photos.push_back({"noise_5x4", Noise(cv::Size(5, 4), cv::Vec3b(0, 0, 0), 255, 4)});
  photos.push_back({"noise_40x1", Noise(cv::Size(40, 1), cv::Vec3b(0, 0, 0), 255, 5)});
  photos.push_back({"noise_2x30", Noise(cv::Size(2, 30), cv::Vec3b(0, 0, 0), 255, 6)});
  return photos;
}

}  // namespace vistrel
