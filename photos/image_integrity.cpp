// Structural checks of JPEG and PNG files. The image library decodes a JPEG cut short into a
// picture whose missing part is grey, and says so only on standard error without naming the
// file; walking the file's structure tells a complete file from a damaged one before decoding.

#include "image_integrity.h"

#include <cstdint>

namespace vistrel {

namespace {

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// JPEG: marker segments, each scan's coded data up to the next marker, until the end marker.
std::string JpegDamage(const unsigned char* data, size_t size) {
  size_t at = 2;
  bool scanSeen = false;
  bool codedDataSeen = false;  // a scan header alone, without coded data, holds no picture
  while (true) {
    if (at >= size) return "it ends before its end-of-image marker";
    if (data[at] != 0xFF) return "it holds bytes where a marker should stand";
    while (at < size && data[at] == 0xFF) ++at;  // fill bytes before a marker
    if (at >= size) return "it ends before its end-of-image marker";
    const unsigned char marker = data[at++];
    if (marker == 0xD9) {
      if (!scanSeen) return "it ends before any image data";
      return codedDataSeen ? "" : "its scans hold no image data";
    }
    if (marker == 0x00 || marker == 0xD8) return "it holds a marker out of place";
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no segment
    if (size - at < 2) return "it ends inside a marker segment";
    const size_t length = (size_t{data[at]} << 8) | data[at + 1];
    if (length < 2) return "it holds a marker segment of impossible length";
    if (length > size - at) return "it ends inside a marker segment";
    at += length;
    if (marker != 0xDA) continue;
    // coded data: a 0xFF is followed by a stuffed 0, a restart marker, or the next marker
    scanSeen = true;
    const size_t codedStart = at;
    while (true) {
      while (at < size && data[at] != 0xFF) ++at;
      if (at + 1 >= size) return "it ends inside a scan, before the end-of-image marker";
      const unsigned char next = data[at + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        at += 2;
      } else if (next == 0xFF) {
        ++at;
      } else {
        break;
      }
    }
    codedDataSeen = codedDataSeen || at > codedStart;
  }
}

uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc) {
  static const auto table = [] {
    struct Table {
      uint32_t entries[256];
    } t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.entries[n] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < size; ++i) crc = table.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// PNG: length, type, data and checksum of every chunk, from the header chunk to the end chunk.
std::string PngDamage(const unsigned char* data, size_t size) {
  size_t at = 8;
  bool first = true;
  while (true) {
    if (size - at < 12) {
      return at == size ? "it ends before its end chunk" : "it ends inside a chunk";
    }
    const uint32_t length = Be32(data + at);
    if (length > 0x7FFFFFFFu) return "it holds a chunk of impossible length";
    if (length > size - at - 12) return "it ends inside a chunk";
    const unsigned char* type = data + at + 4;
    if (first && Be32(type) != Be32(reinterpret_cast<const unsigned char*>("IHDR")))
      return "it does not start with its header chunk";
    const uint32_t crc = Crc32(type, 4 + size_t{length}, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
    if (crc != Be32(type + 4 + length)) return "a chunk fails its checksum";
    if (Be32(type) == Be32(reinterpret_cast<const unsigned char*>("IEND"))) return "";
    at += 12 + size_t{length};
    first = false;
  }
}

}  // namespace

std::string FindFileDamage(ImageFormat format, const unsigned char* data, size_t size) {
  if (format == ImageFormat::kJpeg && size >= 2) return JpegDamage(data, size);
  if (format == ImageFormat::kPng && size >= 8) return PngDamage(data, size);
  return "";
}

}  // namespace vistrel
