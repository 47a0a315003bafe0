#pragma once

// Hostile photo files made from a few bytes in the tests: headers that declare huge sizes over
// almost no data (decompression bombs), files cut short and files with flipped bytes. Nothing
// big is ever written to disk; the bombs stay a few hundred bytes.

#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace vistrel::hostile {

using Bytes = std::vector<unsigned char>;

inline void PutBe32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}
inline void PutLe(Bytes& b, uint64_t v, int count) {
  for (int i = 0; i < count; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void Append(Bytes& b, const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) b.push_back(static_cast<unsigned char>(text[i]));
}

inline uint32_t Crc32(const unsigned char* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

inline void PutPngChunk(Bytes& b, const char* type, const Bytes& data) {
  PutBe32(b, static_cast<uint32_t>(data.size()));
  const size_t typeAt = b.size();
  Append(b, type, 4);
  b.insert(b.end(), data.begin(), data.end());
  PutBe32(b, Crc32(b.data() + typeAt, 4 + data.size()));
}

// A small colourful photo with an object in the middle.
inline cv::Mat SmallPhoto(int rows = 48, int cols = 64) {
  cv::Mat image(rows, cols, CV_8UC3);
  cv::RNG(5).fill(image, cv::RNG::UNIFORM, 60, 120);
  image(cv::Rect(cols / 3, rows / 3, cols / 3, rows / 3)).setTo(cv::Scalar(20, 30, 220));
  return image;
}

inline Bytes Encode(const cv::Mat& image, const std::string& extension,
                    const std::vector<int>& params = {}) {
  Bytes bytes;
  cv::imencode(extension, image, bytes, params);
  return bytes;
}

// A PNG whose header declares width x height 8-bit RGB pixels over a few zero bytes of data.
inline Bytes PngDeclaring(uint32_t width, uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBe32(header, width);
  PutBe32(header, height);
  for (unsigned char v : {8, 2, 0, 0, 0}) header.push_back(v);
  PutPngChunk(png, "IHDR", header);
  // one stored deflate block of 16 zero bytes in a zlib stream
  Bytes data = {0x78, 0x01, 0x01, 16, 0, 0xEF, 0xFF};
  data.insert(data.end(), 16, 0);
  PutBe32(data, 0x00100001u);  // Adler-32 of 16 zero bytes
  PutPngChunk(png, "IDAT", data);
  PutPngChunk(png, "IEND", {});
  return png;
}

// A real small JPEG whose frame header is made to declare width x height.
inline Bytes JpegDeclaring(uint16_t width, uint16_t height) {
  Bytes jpeg = Encode(SmallPhoto(16, 16), ".jpg");
  for (size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = static_cast<unsigned char>(height >> 8);
      jpeg[at + 6] = static_cast<unsigned char>(height);
      jpeg[at + 7] = static_cast<unsigned char>(width >> 8);
      jpeg[at + 8] = static_cast<unsigned char>(width);
      break;
    }
  }
  return jpeg;
}

// A little-endian TIFF whose first directory declares width x height 8-bit RGB pixels in one
// strip of a few bytes.
inline Bytes TiffDeclaring(uint32_t width, uint32_t height) {
  Bytes tiff = {'I', 'I', 42, 0};
  PutLe(tiff, 8, 4);
  const uint16_t entries[][3] = {{256, 4, 0}, {257, 4, 0}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2},
                                 {273, 4, 0}, {277, 3, 3}, {278, 4, 0}, {279, 4, 16}};
  PutLe(tiff, sizeof entries / sizeof entries[0], 2);
  const uint32_t dataAt = 8 + 2 + 12 * (sizeof entries / sizeof entries[0]) + 4;
  for (const auto& entry : entries) {
    PutLe(tiff, entry[0], 2);
    PutLe(tiff, entry[1], 2);
    PutLe(tiff, 1, 4);  // one value each, also the bits per sample that serve all three
    const uint32_t value = entry[0] == 256   ? width
                           : entry[0] == 257 ? height
                           : entry[0] == 273 ? dataAt
                           : entry[0] == 278 ? height
                                             : entry[2];
    PutLe(tiff, value, 4);
  }
  PutLe(tiff, 0, 4);  // no further directory
  tiff.insert(tiff.end(), 16, 0);
  return tiff;
}

// A lossless WebP whose frame declares width x height (each at most 16384).
inline Bytes WebpDeclaring(uint32_t width, uint32_t height) {
  Bytes webp;
  Append(webp, "RIFF", 4);
  PutLe(webp, 4 + 8 + 16, 4);
  Append(webp, "WEBPVP8L", 8);
  PutLe(webp, 16, 4);
  webp.push_back(0x2F);
  PutLe(webp, (width - 1) | (uint64_t{height - 1} << 14), 4);
  webp.insert(webp.end(), 11, 0);
  return webp;
}

// A BMP whose info header declares width x height 24-bit pixels over a few bytes.
inline Bytes BmpDeclaring(int32_t width, int32_t height) {
  Bytes bmp = {'B', 'M'};
  PutLe(bmp, 54 + 16, 4);
  PutLe(bmp, 0, 4);
  PutLe(bmp, 54, 4);
  PutLe(bmp, 40, 4);
  PutLe(bmp, static_cast<uint32_t>(width), 4);
  PutLe(bmp, static_cast<uint32_t>(height), 4);
  PutLe(bmp, 1, 2);
  PutLe(bmp, 24, 2);
  for (int i = 0; i < 6; ++i) PutLe(bmp, 0, 4);
  bmp.insert(bmp.end(), 16, 0);
  return bmp;
}

// The first keep bytes of a file.
inline Bytes Cut(const Bytes& bytes, size_t keep) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
}

// Offset of the first byte after a JPEG's first start-of-scan header (where the coded data
// begins), or 0.
inline size_t JpegScanStart(const Bytes& jpeg) {
  for (size_t at = 2; at + 3 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)
      return at + 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
  }
  return 0;
}

// Offset of the data of a PNG's first image data chunk, or 0.
inline size_t PngDataStart(const Bytes& png) {
  for (size_t at = 8; at + 8 < png.size(); ++at) {
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) return at + 8;
  }
  return 0;
}

}  // namespace vistrel::hostile
