#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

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

// Why the file at mapPath is not a whole map of a photo of one of photoSizes (columns x rows): "it
// is empty", "it is not a PNG file", the damage FindFileDamage finds ("it ends inside a chunk"),
// "it is not one 8-bit channel", "it is 200 x 149 pixels, the photo 200 x 150", ... Empty when it
// is a PNG whose chunks run complete to its end chunk, each with its checksum, and that decodes to
// one 8-bit channel of one of those sizes.
std::string MapFileProblem(const std::string& mapPath, const std::vector<cv::Size>& photoSizes);

// Whether mapPath holds a whole map of the photo at photoPath (MapFileProblem) of the size the
// photo's header declares (or that size turned a quarter, as an orientation tag may ask). False
// when the photo's header tells no size, so such a photo is mapped again.
bool HasWholeMap(const std::string& photoPath, const std::string& mapPath);

// Why the image library could not read the file at path, as the rest of a sentence that starts
// with its name, for the line beside "Cannot open file": it "cannot be read: <the system's
// reason>", "is empty", "is a GIF file, a format the image library does not read", "is not an
// image in any format read here" or "holds PNG data that could not be decoded".
std::string UnreadableReason(const std::string& path);

}  // namespace vistrel
