// Declared image sizes, read from the fields of each format's header. Every read is checked
// against the end of the bytes: these are the first bytes of an untrusted file, and a photo is
// refused on what they say before the decoder allocates anything.

#include "image_header.h"

#include <cstring>
#include <string>

namespace vistrel {

namespace {

// Bounds-checked access to the file's bytes; a read past the end fails instead of reading.
class Bytes {
 public:
  Bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}
  size_t Size() const { return size_; }
  bool Has(size_t at, size_t count) const { return at <= size_ && count <= size_ - at; }
  bool Matches(size_t at, const char* text, size_t count) const {
    return Has(at, count) && std::memcmp(data_ + at, text, count) == 0;
  }
  unsigned char At(size_t at) const { return data_[at]; }  // caller checked Has(at, 1)
  bool Be16(size_t at, uint64_t& v) const { return Read(at, 2, false, v); }
  bool Be32(size_t at, uint64_t& v) const { return Read(at, 4, false, v); }
  bool Le16(size_t at, uint64_t& v) const { return Read(at, 2, true, v); }
  bool Le32(size_t at, uint64_t& v) const { return Read(at, 4, true, v); }
  bool Uint(size_t at, size_t count, bool littleEndian, uint64_t& v) const {
    return Read(at, count, littleEndian, v);
  }

 private:
  bool Read(size_t at, size_t count, bool littleEndian, uint64_t& v) const {
    if (!Has(at, count)) return false;
    v = 0;
    for (size_t i = 0; i < count; ++i) {
      const size_t byte = littleEndian ? at + count - 1 - i : at + i;
      v = (v << 8) | data_[byte];
    }
    return true;
  }
  const unsigned char* data_;
  size_t size_;
};

ImageHeader Sized(ImageFormat format, uint64_t width, uint64_t height) {
  ImageHeader header;
  header.format = format;
  header.sizeKnown = true;
  header.width = width;
  header.height = height;
  return header;
}

ImageHeader Unsized(ImageFormat format) {
  ImageHeader header;
  header.format = format;
  return header;
}

int32_t AsInt32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// JPEG: the frame header (any SOF marker) among the segments before the first scan.
ImageHeader JpegHeader(const Bytes& b) {
  size_t at = 2;
  while (b.Has(at, 2)) {
    if (b.At(at) != 0xFF) break;
    const unsigned char marker = b.At(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;  // markers without a segment
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image or first scan: no frame header
    uint64_t length = 0;
    if (!b.Be16(at + 2, length) || length < 2) break;
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      uint64_t height = 0, width = 0;
      if (!b.Be16(at + 5, height) || !b.Be16(at + 7, width)) break;
      // a height of 0 would come later in a DNL segment, which the decoder does not read
      if (width == 0 || height == 0) break;
      return Sized(ImageFormat::kJpeg, width, height);
    }
    at += 2 + length;
  }
  return Unsized(ImageFormat::kJpeg);
}

// PNG: the image header chunk, which must come first.
ImageHeader PngHeader(const Bytes& b) {
  uint64_t width = 0, height = 0;
  if (!b.Matches(12, "IHDR", 4) || !b.Be32(16, width) || !b.Be32(20, height) || width == 0 ||
      height == 0)
    return Unsized(ImageFormat::kPng);
  return Sized(ImageFormat::kPng, width, height);
}

// TIFF and BigTIFF: image width and length tags of the first directory.
ImageHeader TiffHeader(const Bytes& b) {
  const bool little = b.At(0) == 'I';
  uint64_t version = 0;
  b.Uint(2, 2, little, version);
  const bool big = version == 43;
  uint64_t directory = 0;
  if (!b.Uint(big ? 8 : 4, big ? 8 : 4, little, directory)) return Unsized(ImageFormat::kTiff);
  uint64_t entries = 0;
  if (directory > b.Size() || !b.Uint(directory, big ? 8 : 2, little, entries))
    return Unsized(ImageFormat::kTiff);
  const size_t entrySize = big ? 20 : 12;
  const size_t first = directory + (big ? 8 : 2);
  uint64_t width = 0, height = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    const size_t entry = first + i * entrySize;
    uint64_t tag = 0, type = 0;
    if (!b.Uint(entry, 2, little, tag) || !b.Uint(entry + 2, 2, little, type)) break;
    if (tag != 256 && tag != 257) continue;
    const size_t valueAt = entry + (big ? 12 : 8);
    uint64_t value = 0;
    // SHORT, LONG and (BigTIFF) LONG8 values stand in the entry itself
    const size_t bytes = type == 3 ? 2 : type == 4 ? 4 : (type == 16 && big) ? 8 : 0;
    if (bytes == 0 || !b.Uint(valueAt, bytes, little, value)) continue;
    (tag == 256 ? width : height) = value;
  }
  if (width == 0 || height == 0) return Unsized(ImageFormat::kTiff);
  return Sized(ImageFormat::kTiff, width, height);
}

// WebP: the canvas of an extended file, or the frame of a lossy or lossless one.
ImageHeader WebpHeader(const Bytes& b) {
  uint64_t v = 0;
  if (b.Matches(12, "VP8X", 4)) {
    uint64_t w = 0, h = 0;
    if (b.Uint(24, 3, true, w) && b.Uint(27, 3, true, h))
      return Sized(ImageFormat::kWebp, w + 1, h + 1);
  } else if (b.Matches(12, "VP8L", 4)) {
    if (b.Has(20, 1) && b.At(20) == 0x2F && b.Le32(21, v))
      return Sized(ImageFormat::kWebp, (v & 0x3FFF) + 1, ((v >> 14) & 0x3FFF) + 1);
  } else if (b.Matches(12, "VP8 ", 4)) {
    uint64_t w = 0, h = 0;
    if (b.Matches(23, "\x9D\x01\x2A", 3) && b.Le16(26, w) && b.Le16(28, h) && (w & 0x3FFF) != 0 &&
        (h & 0x3FFF) != 0)
      return Sized(ImageFormat::kWebp, w & 0x3FFF, h & 0x3FFF);
  }
  return Unsized(ImageFormat::kWebp);
}

// BMP: the core header (16-bit sizes) or an info header (32-bit, height negative top-down).
ImageHeader BmpHeader(const Bytes& b) {
  uint64_t headerSize = 0, w = 0, h = 0;
  if (!b.Le32(14, headerSize)) return Unsized(ImageFormat::kBmp);
  if (headerSize == 12) {
    if (b.Le16(18, w) && b.Le16(20, h) && w > 0 && h > 0) return Sized(ImageFormat::kBmp, w, h);
  } else if (headerSize >= 36 && b.Le32(18, w) && b.Le32(22, h)) {
    const int64_t width = AsInt32(w);
    const int64_t height = AsInt32(h);
    if (width > 0 && height != 0)
      return Sized(ImageFormat::kBmp, width, static_cast<uint64_t>(height < 0 ? -height : height));
  }
  return Unsized(ImageFormat::kBmp);
}

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The decimal number whose digits start at `at`, moving past them; false when there is none or it
// has more than 18 digits (too large for any size we take).
bool Digits(const Bytes& b, size_t& at, uint64_t& value) {
  value = 0;
  int digits = 0;
  while (b.Has(at, 1) && b.At(at) >= '0' && b.At(at) <= '9') {
    if (++digits > 18) return false;
    value = value * 10 + (b.At(at) - '0');
    ++at;
  }
  return digits > 0;
}

// Reads a decimal number after blanks and '#' comments; false when none stands there or when the
// bytes end inside it (its last digits may be missing).
bool PortableNumber(const Bytes& b, size_t& at, uint64_t& value) {
  while (b.Has(at, 1)) {
    if (IsBlank(b.At(at))) {
      ++at;
    } else if (b.At(at) == '#') {
      while (b.Has(at, 1) && b.At(at) != '\n' && b.At(at) != '\r') ++at;
    } else {
      break;
    }
  }
  if (!Digits(b, at, value) || !b.Has(at, 1)) return false;
  // the decoder takes the byte after a number as its delimiter, whatever it is: a '#' straight
  // after the digits starts no comment, so "16#12" is 16 and 12 for it, and must be for us
  ++at;
  return true;
}

// PAM: "WIDTH n" and "HEIGHT n" lines before "ENDHDR".
ImageHeader PamHeader(const Bytes& b) {
  uint64_t width = 0, height = 0;
  size_t at = 3;
  while (b.Has(at, 1)) {
    const size_t lineEnd = [&] {
      size_t e = at;
      while (b.Has(e, 1) && b.At(e) != '\n') ++e;
      return e;
    }();
    if (!b.Has(lineEnd, 1)) break;  // a line cut short may have lost digits
    size_t word = at;
    while (word < lineEnd && IsBlank(b.At(word))) ++word;
    if (b.Matches(word, "ENDHDR", 6)) break;
    if (b.Matches(word, "WIDTH", 5) && word + 5 < lineEnd && IsBlank(b.At(word + 5))) {
      size_t number = word + 5;
      PortableNumber(b, number, width);
    } else if (b.Matches(word, "HEIGHT", 6) && word + 6 < lineEnd && IsBlank(b.At(word + 6))) {
      size_t number = word + 6;
      PortableNumber(b, number, height);
    }
    at = lineEnd + 1;
  }
  if (width == 0 || height == 0) return Unsized(ImageFormat::kPortable);
  return Sized(ImageFormat::kPortable, width, height);
}

// PFM's decoder reads its sizes as words between blanks, without comments: a word's number is the
// digits it starts with (after one optional '+'), and the rest of the word is ignored, so "1&6 12"
// is 1 x 12 for it and must be for us. False when no such number stands there or the bytes end
// inside the word.
bool FloatMapNumber(const Bytes& b, size_t& at, uint64_t& value) {
  while (b.Has(at, 1) && IsBlank(b.At(at))) ++at;
  if (b.Has(at, 1) && b.At(at) == '+') ++at;
  if (!Digits(b, at, value)) return false;
  while (b.Has(at, 1) && !IsBlank(b.At(at))) ++at;
  return b.Has(at, 1);
}

// PBM, PGM, PPM and PFM: width and height follow the magic.
ImageHeader PortableHeader(const Bytes& b) {
  if (b.At(1) == '7') return PamHeader(b);
  const bool floatMap = b.At(1) == 'F' || b.At(1) == 'f';
  const auto number = floatMap ? FloatMapNumber : PortableNumber;
  size_t at = 2;
  uint64_t width = 0, height = 0;
  if (!number(b, at, width) || !number(b, at, height) || width == 0 || height == 0)
    return Unsized(ImageFormat::kPortable);
  return Sized(ImageFormat::kPortable, width, height);
}

ImageHeader SunRasterHeader(const Bytes& b) {
  uint64_t w = 0, h = 0;
  if (!b.Be32(4, w) || !b.Be32(8, h) || w == 0 || h == 0) return Unsized(ImageFormat::kSunRaster);
  return Sized(ImageFormat::kSunRaster, w, h);
}

// Radiance: header lines up to an empty line, then the resolution line "-Y rows +X columns".
ImageHeader RadianceHeader(const Bytes& b) {
  size_t at = 0;
  while (b.Has(at, 2) && !(b.At(at) == '\n' && b.At(at + 1) == '\n')) ++at;
  at += 2;
  if (!b.Matches(at, "-Y ", 3)) return Unsized(ImageFormat::kRadiance);
  at += 3;
  uint64_t height = 0, width = 0;
  if (!PortableNumber(b, at, height)) return Unsized(ImageFormat::kRadiance);
  while (b.Has(at, 1) && b.At(at) == ' ') ++at;
  if (!b.Matches(at, "+X", 2)) return Unsized(ImageFormat::kRadiance);
  at += 2;
  if (!PortableNumber(b, at, width) || width == 0 || height == 0)
    return Unsized(ImageFormat::kRadiance);
  return Sized(ImageFormat::kRadiance, width, height);
}

// JPEG 2000 codestream: the image size marker segment (reference grid less its offset).
ImageHeader CodestreamHeader(const Bytes& b, size_t at) {
  uint64_t xs = 0, ys = 0, xo = 0, yo = 0;
  if (!b.Matches(at, "\xFF\x4F\xFF\x51", 4) || !b.Be32(at + 8, xs) || !b.Be32(at + 12, ys) ||
      !b.Be32(at + 16, xo) || !b.Be32(at + 20, yo) || xo >= xs || yo >= ys)
    return Unsized(ImageFormat::kJpeg2000);
  return Sized(ImageFormat::kJpeg2000, xs - xo, ys - yo);
}

// JP2 file: the image header box inside the header box.
ImageHeader Jp2Header(const Bytes& b) {
  size_t at = 0;
  size_t end = b.Size();
  while (b.Has(at, 8)) {
    uint64_t length = 0;
    b.Be32(at, length);
    size_t header = 8;
    if (length == 1) {
      if (!b.Uint(at + 8, 8, false, length)) break;
      header = 16;
    } else if (length == 0) {
      length = end - at;  // the last box runs to the end
    }
    if (length < header || length > end - at) break;
    if (b.Matches(at + 4, "jp2h", 4)) {
      end = at + length;  // look inside the header box
      at += header;
      continue;
    }
    if (b.Matches(at + 4, "ihdr", 4)) {
      uint64_t height = 0, width = 0;
      if (!b.Be32(at + header, height) || !b.Be32(at + header + 4, width) || width == 0 ||
          height == 0)
        break;
      return Sized(ImageFormat::kJpeg2000, width, height);
    }
    if (b.Matches(at + 4, "jp2c", 4)) return CodestreamHeader(b, at + header);
    at += length;
  }
  return Unsized(ImageFormat::kJpeg2000);
}

// OpenEXR: the data window attribute of the first header.
ImageHeader ExrHeader(const Bytes& b) {
  size_t at = 8;
  for (int attribute = 0; attribute < 1000; ++attribute) {
    const size_t name = at;
    while (b.Has(at, 1) && b.At(at) != 0) ++at;
    if (!b.Has(at, 1) || at == name) break;  // cut short, or the empty name that ends the header
    const size_t nameLength = at - name;
    const size_t type = ++at;
    while (b.Has(at, 1) && b.At(at) != 0) ++at;
    if (!b.Has(at, 1)) break;
    const size_t typeLength = at - type;
    ++at;
    uint64_t length = 0;
    if (!b.Le32(at, length)) break;
    at += 4;
    if (nameLength == 10 && b.Matches(name, "dataWindow", 10) && typeLength == 5 &&
        b.Matches(type, "box2i", 5) && length == 16) {
      uint64_t v[4];
      for (int i = 0; i < 4; ++i) {
        if (!b.Le32(at + 4 * i, v[i])) return Unsized(ImageFormat::kOpenExr);
      }
      const int64_t width = int64_t{AsInt32(v[2])} - AsInt32(v[0]) + 1;
      const int64_t height = int64_t{AsInt32(v[3])} - AsInt32(v[1]) + 1;
      if (width <= 0 || height <= 0) break;
      return Sized(ImageFormat::kOpenExr, static_cast<uint64_t>(width),
                   static_cast<uint64_t>(height));
    }
    if (!b.Has(at, length)) break;
    at += length;
  }
  return Unsized(ImageFormat::kOpenExr);
}

// DICOM: rows (0028,0010), columns (0028,0011) and number of frames (0028,0008), found by their
// tags in explicit or implicit little-endian encoding after the preamble. Returns the offset of
// the element's value and its length, or false.
bool FindDicomElement(const Bytes& b, unsigned char element, size_t& value, uint64_t& length) {
  for (size_t at = 132; b.Has(at, 8); ++at) {
    if (b.At(at) != 0x28 || b.At(at + 1) != 0x00 || b.At(at + 2) != element || b.At(at + 3) != 0)
      continue;
    const bool explicitVr =
        b.At(at + 4) >= 'A' && b.At(at + 4) <= 'Z' && b.At(at + 5) >= 'A' && b.At(at + 5) <= 'Z';
    if (explicitVr ? !b.Le16(at + 6, length) : !b.Le32(at + 4, length)) return false;
    value = at + 8;
    return b.Has(value, length);
  }
  return false;
}

ImageHeader DicomHeader(const Bytes& b) {
  size_t at = 0;
  uint64_t length = 0, rows = 0, columns = 0;
  if (!FindDicomElement(b, 0x10, at, length) || length != 2 || !b.Le16(at, rows) ||
      !FindDicomElement(b, 0x11, at, length) || length != 2 || !b.Le16(at, columns) || rows == 0 ||
      columns == 0)
    return Unsized(ImageFormat::kDicom);
  ImageHeader header = Sized(ImageFormat::kDicom, columns, rows);
  // the frame count is a blank-padded decimal text of at most 12 characters
  if (FindDicomElement(b, 0x08, at, length) && length <= 12) {
    uint64_t frames = 0;
    int digits = 0;
    for (size_t i = at; i < at + length; ++i) {
      const unsigned char c = b.At(i);
      if (c >= '0' && c <= '9') {
        frames = frames * 10 + (c - '0');
        ++digits;
      } else if (c != ' ' && c != '+' && c != 0) {
        digits = 0;
        break;
      }
    }
    if (digits > 0 && frames > 1) header.frames = frames;
  }
  return header;
}

}  // namespace

uint64_t ImageHeader::PixelCount() const {
  const uint64_t most = ~uint64_t{0};
  uint64_t count = width;
  for (const uint64_t factor : {height, frames}) {
    if (factor != 0 && count > most / factor) return most;
    count *= factor;
  }
  return count;
}

ImageHeader ReadImageHeader(const unsigned char* data, size_t size) {
  const Bytes b(data, size);
  if (b.Matches(0, "\xFF\xD8\xFF", 3)) return JpegHeader(b);
  if (b.Matches(0, "\x89PNG\r\n\x1A\n", 8)) return PngHeader(b);
  if (b.Matches(0, "II*\0", 4) || b.Matches(0, "MM\0*", 4) || b.Matches(0, "II+\0", 4) ||
      b.Matches(0, "MM\0+", 4))
    return TiffHeader(b);
  if (b.Matches(0, "RIFF", 4) && b.Matches(8, "WEBP", 4)) return WebpHeader(b);
  if (b.Matches(0, "BM", 2)) return BmpHeader(b);
  if (b.Has(0, 3) && b.At(0) == 'P' && IsBlank(b.At(2)) &&
      ((b.At(1) >= '1' && b.At(1) <= '7') || b.At(1) == 'F' || b.At(1) == 'f'))
    return PortableHeader(b);
  if (b.Matches(0, "\x59\xA6\x6A\x95", 4)) return SunRasterHeader(b);
  if (b.Matches(0, "#?RADIANCE\n", 11) || b.Matches(0, "#?RGBE\n", 7)) return RadianceHeader(b);
  if (b.Matches(0, "\0\0\0\x0CjP  \r\n\x87\n", 12)) return Jp2Header(b);
  if (b.Matches(0, "\xFF\x4F\xFF\x51", 4)) return CodestreamHeader(b, 0);
  if (b.Matches(0, "\x76\x2F\x31\x01", 4)) return ExrHeader(b);
  if (b.Matches(128, "DICM", 4)) return DicomHeader(b);
  return ImageHeader{};
}

const char* FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::kJpeg:
      return "JPEG";
    case ImageFormat::kPng:
      return "PNG";
    case ImageFormat::kTiff:
      return "TIFF";
    case ImageFormat::kWebp:
      return "WebP";
    case ImageFormat::kBmp:
      return "BMP";
    case ImageFormat::kPortable:
      return "portable pixmap";
    case ImageFormat::kSunRaster:
      return "Sun raster";
    case ImageFormat::kRadiance:
      return "Radiance HDR";
    case ImageFormat::kJpeg2000:
      return "JPEG 2000";
    case ImageFormat::kOpenExr:
      return "OpenEXR";
    case ImageFormat::kDicom:
      return "DICOM";
    case ImageFormat::kUnknown:
      break;
  }
  return "unknown";
}

}  // namespace vistrel
