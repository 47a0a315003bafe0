#pragma once

#include <cstdint>
#include <string>

#include "photo_file.h"
#include "vistrel/saliency_params.h"
#include "vistrel/saliency_pipeline.h"

namespace vistrel {

// Loads the photo at path (LoadPhoto), computes its map and writes "<outDir><base name>_res.png",
// printing what went wrong (with the file's name) when it did. A photo whose header declares more
// than maxPixels pixels is refused before it is decoded. onStage, when given, hears of each stage
// ("decoding", those of ComputeSaliencyMap, "writing"). Exceptions of the image library and of the
// pipeline (cv::Exception, std::bad_alloc, MessageLayoutError) pass to the caller.
PhotoOutcome ProcessImage(const std::string& path, const std::string& outDir,
                          const SaliencyParams& params, int64_t maxPixels,
                          const StageObserver& onStage = {});

}  // namespace vistrel
