#include "image_file.h"

#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace vistrel {

namespace {

using Bytes = std::vector<unsigned char>;

// What a file's header says, before any pixel is decoded.
struct Header {
  bool known = false;    // a format whose header is read here
  long long width = -1;  // -1 while not found
  long long height = -1;
  bool truncated = false;  // ends before the format's last structure
  const char* format = "";
};

unsigned BigEndian(const Bytes& b, size_t at, int count) {
  unsigned value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | b[at + i];
  return value;
}

long long LittleEndianSigned32(const Bytes& b, size_t at) {
  unsigned value = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (unsigned(b[at + 3]) << 24);
  return static_cast<int>(value);
}

// PNG: the size is in the first chunk, IHDR; the file is whole when its chunks lead to IEND.
Header ReadPngHeader(const Bytes& b) {
  Header h;
  h.known = true;
  h.format = "PNG";
  if (b.size() >= 24 && std::equal(b.begin() + 12, b.begin() + 16, "IHDR")) {
    h.width = BigEndian(b, 16, 4);
    h.height = BigEndian(b, 20, 4);
  }
  size_t at = 8;
  while (true) {
    if (at + 8 > b.size()) {
      h.truncated = true;
      break;
    }
    unsigned long long length = BigEndian(b, at, 4);
    bool end = std::equal(b.begin() + at + 4, b.begin() + at + 8, "IEND");
    at += 12 + length;  // length, type, data, checksum
    if (at > b.size()) {
      h.truncated = true;
      break;
    }
    if (end) break;
  }
  return h;
}

bool IsFrameMarker(unsigned char m) {
  // SOF0..SOF15 but not DHT (C4), JPG (C8) or DAC (CC)
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// JPEG: the size is in the frame header; the file is whole when an end-of-image marker follows
// the first scan (inside scan data a 0xFF byte is always followed by 0x00 or a restart marker).
Header ReadJpegHeader(const Bytes& b) {
  Header h;
  h.known = true;
  h.format = "JPEG";
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return h;  // not a marker where one must be: left to the decoder
    unsigned char marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    size_t length = BigEndian(b, at + 2, 2);
    if (IsFrameMarker(marker) && at + 9 <= b.size() && h.width < 0) {
      h.height = BigEndian(b, at + 5, 2);
      h.width = BigEndian(b, at + 7, 2);
      if (h.height == 0) h.height = -1;  // given later by a DNL segment
    }
    if (marker == 0xDA) {
      for (size_t i = at + 2 + length; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xD9) return h;
      }
      h.truncated = true;
      return h;
    }
    if (marker == 0xD9) return h;
    at += 2 + length;
  }
  h.truncated = true;
  return h;
}

// BMP: width and height (negative for top-down rows) in the information header.
Header ReadBmpHeader(const Bytes& b) {
  Header h;
  h.known = true;
  h.format = "BMP";
  if (b.size() >= 26) {
    h.width = LittleEndianSigned32(b, 18);
    h.height = LittleEndianSigned32(b, 22);
    if (h.height < 0) h.height = -h.height;
  }
  return h;
}

Header ReadHeader(const Bytes& b) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::equal(kPng, kPng + 8, b.begin())) return ReadPngHeader(b);
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ReadJpegHeader(b);
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return ReadBmpHeader(b);
  return {};
}

}  // namespace

ImageFile ReadImageFile(const std::string& path, int flags, long long maxPixels) {
  ImageFile result;
  Bytes bytes;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      result.problem = "cannot be opened";
      return result;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
      result.problem = "cannot be read";
      return result;
    }
  } catch (const std::exception& error) {
    result.problem = std::string("cannot be read: ") + error.what();
    return result;
  }
  if (bytes.empty()) {
    result.problem = "empty file";
    return result;
  }

  Header header = ReadHeader(bytes);
  if (header.known && header.width >= 0 && header.height >= 0) {
    std::string size = std::to_string(header.width) + "x" + std::to_string(header.height);
    if (header.width == 0 || header.height == 0) {
      result.problem = std::string(header.format) + " header declares " + size + " pixels";
      return result;
    }
    if (header.width > maxPixels / header.height) {
      result.problem = std::string(header.format) + " header declares " + size +
                       " pixels, more than the limit of " + std::to_string(maxPixels);
      return result;
    }
  }
  if (header.truncated) {
    result.problem = std::string("truncated ") + header.format + " file";
    return result;
  }

  try {
    result.image = cv::imdecode(bytes, flags);
  } catch (const cv::Exception& error) {
    result.problem = "cannot be decoded: " + error.err;
    return result;
  } catch (const std::exception& error) {
    result.problem = std::string("cannot be decoded: ") + error.what();
    return result;
  }
  if (result.image.empty()) result.problem = "not an image the decoders can read";
  return result;
}

}  // namespace vistrel
