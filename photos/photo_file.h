#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

#include "image_header.h"

namespace vistrel {

// What the program learns of a photo file from its bytes before decoding it.
struct PhotoCheck {
  ImageHeader header;
  bool refused = false;  // the header declares more pixels than the limit
  std::string damage;    // why the file is damaged (truncated, corrupt); empty when it is whole
};

// Reads the header and the structure of a photo file (data: its size bytes) and refuses it when
// it declares more than maxPixels pixels. Never reads outside data.
PhotoCheck CheckPhotoBytes(const unsigned char* data, size_t size, int64_t maxPixels);

// What became of one photo.
enum class PhotoOutcome {
  kMapWritten,
  kMapWrittenFromDamagedFile,  // reported; the map shows the part of the photo that was read
  kUnreadable,                 // not a photo the image library reads
  kRefused,                    // declares (or holds) more pixels than the limit
  kMapNotWritten,
};

// A photo file loaded as the program loads it, and what the program says about the file.
struct LoadedPhoto {
  cv::Mat image;  // CV_8UC3 (blue, green, red); empty when the file was refused or is unreadable
  // kRefused or kUnreadable when image is empty; otherwise what writing its map makes of the
  // photo: kMapWritten, or kMapWrittenFromDamagedFile when image is the readable part of a
  // damaged file
  PhotoOutcome outcome = PhotoOutcome::kUnreadable;
  std::string problems;  // the program's messages about the file, every line ending in '\n'
};

// Checks the file at path from its bytes (refused when its header declares more than maxPixels
// pixels, damage found from its structure), then decodes it with cv::imread(path, IMREAD_COLOR).
// onStage, when given, hears "decoding". Exceptions of the image library pass to the caller.
LoadedPhoto LoadPhoto(const std::string& path, int64_t maxPixels,
                      const std::function<void(const char* stage)>& onStage = {});

}  // namespace vistrel
