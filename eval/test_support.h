#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes out of scope.
class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vistrel_eval_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Path of sub below the folder, created as a folder when asked.
  std::string Path(const std::string& sub = "", bool makeFolder = false) const {
    std::filesystem::path full = sub.empty() ? path_ : path_ / sub;
    if (makeFolder) std::filesystem::create_directories(full);
    return full.string();
  }

 private:
  std::filesystem::path path_;
};

// An 8-bit grey image of rows x cols from row-major values.
inline cv::Mat Grey(int rows, int cols, std::initializer_list<int> values) {
  CV_Assert(static_cast<int>(values.size()) == rows * cols);
  cv::Mat image(rows, cols, CV_8UC1);
  auto it = values.begin();
  for (int i = 0; i < rows * cols; ++i) image.at<unsigned char>(i / cols, i % cols) = *it++;
  return image;
}

inline void WriteImage(const std::string& path, const cv::Mat& image) {
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write " + path);
}

// Bytes of image encoded as ext (".png", ".jpg", ".bmp").
inline std::vector<unsigned char> Encode(const std::string& ext, const cv::Mat& image) {
  std::vector<unsigned char> bytes;
  if (!cv::imencode(ext, image, bytes)) throw std::runtime_error("cannot encode " + ext);
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The checksum of PNG chunks (CRC-32, reflected polynomial 0xEDB88320).
inline unsigned PngCrc(const unsigned char* data, size_t size) {
  unsigned crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header declares width x height, with a valid header checksum, while its data
// stays that of the small image it was encoded from: a decompression bomb as far as any reader
// that trusts the header can tell.
inline std::vector<unsigned char> PngDeclaring(unsigned width, unsigned height) {
  std::vector<unsigned char> bytes = Encode(".png", cv::Mat(16, 16, CV_8UC1, cv::Scalar(0)));
  auto put = [&](size_t at, unsigned value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
  };
  put(16, width);  // IHDR data starts at byte 16: width, height, ...
  put(20, height);
  put(29, PngCrc(&bytes[12], 17));  // over the chunk type and its 13 data bytes
  return bytes;
}

// A JPEG whose frame header declares width x height (both below 65536).
inline std::vector<unsigned char> JpegDeclaring(unsigned width, unsigned height) {
  std::vector<unsigned char> bytes = Encode(".jpg", cv::Mat(16, 16, CV_8UC1, cv::Scalar(0)));
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
      bytes[i + 5] = static_cast<unsigned char>(height >> 8);
      bytes[i + 6] = static_cast<unsigned char>(height);
      bytes[i + 7] = static_cast<unsigned char>(width >> 8);
      bytes[i + 8] = static_cast<unsigned char>(width);
      return bytes;
    }
  }
  throw std::runtime_error("no frame header in the encoded JPEG");
}

// A BMP whose header declares width x height.
inline std::vector<unsigned char> BmpDeclaring(int width, int height) {
  std::vector<unsigned char> bytes = Encode(".bmp", cv::Mat(4, 4, CV_8UC1, cv::Scalar(0)));
  for (int i = 0; i < 4; ++i) {
    bytes[18 + i] = static_cast<unsigned char>(static_cast<unsigned>(width) >> (8 * i));
    bytes[22 + i] = static_cast<unsigned char>(static_cast<unsigned>(height) >> (8 * i));
  }
  return bytes;
}

// The first share of bytes (0..1), as a download cut short leaves a file.
inline std::vector<unsigned char> Truncated(std::vector<unsigned char> bytes, double share) {
  bytes.resize(static_cast<size_t>(bytes.size() * share));
  return bytes;
}

// Seeded noise, so encoded files have scan data worth cutting.
inline cv::Mat Noise(int rows, int cols, unsigned seed = 1) {
  cv::Mat image(rows, cols, CV_8UC1);
  cv::RNG random(seed);
  random.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}
