#pragma once

#include <cstdint>
#include <string>

#include "photo_file.h"
#include "safe_write.h"
#include "vistrel/saliency_params.h"
#include "vistrel/saliency_pipeline.h"

namespace vistrel {

// Loads the photo at path (LoadPhoto), computes its map and writes "<outDir><base name>_res.png"
// whole or not at all (WriteWholePng), printing what went wrong (with the file's name and the
// reason) when it did; mapWrite tells how the write went (untouched when no map was computed). A
// photo whose header declares more than maxPixels pixels is refused before it is decoded.
// onStage, when given, hears of each stage ("decoding", those of ComputeSaliencyMap, "writing");
// an exception it throws abandons the photo before its map is written. Exceptions of the image
// library and of the pipeline (cv::Exception, std::bad_alloc, MessageLayoutError) pass to the
// caller.
PhotoOutcome ProcessImage(const std::string& path, const std::string& outDir,
                          const SaliencyParams& params, int64_t maxPixels, FileWrite& mapWrite,
                          const StageObserver& onStage = {});

// The name of the map of the photo at path: "<outDir><base name>_res.png".
std::string MapNameFor(const std::string& path, const std::string& outDir);

}  // namespace vistrel
