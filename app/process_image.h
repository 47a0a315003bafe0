#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_header.h"
#include "vistrel/saliency_params.h"
#include "vistrel/saliency_pipeline.h"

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

// Loads the photo at path, computes its map and writes "<outDir><base name>_res.png", printing
// what went wrong (with the file's name) when it did. A photo whose header declares more than
// maxPixels pixels is refused before it is decoded. onStage, when given, hears of each stage
// ("decoding", those of ComputeSaliencyMap, "writing"). Exceptions of the image library and of the
// pipeline (cv::Exception, std::bad_alloc, MessageLayoutError) pass to the caller.
PhotoOutcome ProcessImage(const std::string& path, const std::string& outDir,
                          const SaliencyParams& params, int64_t maxPixels,
                          const StageObserver& onStage = {});

}  // namespace vistrel
