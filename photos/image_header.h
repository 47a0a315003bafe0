#pragma once

#include <cstddef>
#include <cstdint>

namespace vistrel {

// The file formats the image library reads, told apart by their first bytes as the library does.
enum class ImageFormat {
  kUnknown,
  kJpeg,
  kPng,
  kTiff,  // also BigTIFF
  kWebp,
  kBmp,
  kPortable,  // PBM, PGM, PPM, PAM and PFM
  kSunRaster,
  kRadiance,  // HDR
  kJpeg2000,  // JP2 file or bare codestream
  kOpenExr,
  kDicom,
};

// A file's format and the size its header declares, read without decoding any pixel.
struct ImageHeader {
  ImageFormat format = ImageFormat::kUnknown;
  bool sizeKnown = false;  // false when the format is unknown or its header cannot be read
  uint64_t width = 0;      // columns and rows as declared (before any rotation the file asks for)
  uint64_t height = 0;
  uint64_t frames = 1;  // images decoded together (DICOM frames); 1 for every other format

  // Pixels the decoder has to hold: width x height x frames (saturating).
  uint64_t PixelCount() const;
};

// Reads the format and the declared size from the bytes of a file: data holds size bytes, the
// whole file or at least its header (a TIFF, DICOM or JPEG header may stand far in). Never reads
// outside data; a header cut short or out of shape leaves sizeKnown false.
ImageHeader ReadImageHeader(const unsigned char* data, size_t size);

// A short name of the format for messages: "JPEG", "PNG", ...
const char* FormatName(ImageFormat format);

}  // namespace vistrel
