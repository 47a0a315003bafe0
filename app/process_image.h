#pragma once

#include <string>

#include "vistrel/saliency_params.h"

namespace vistrel {

// Loads the photo at path, computes its map and writes "<outDir><base name>_res.png". Returns
// false (after printing why) when the photo cannot be read or the map cannot be written.
bool ProcessImage(const std::string& path, const std::string& outDir, const SaliencyParams& params);

}  // namespace vistrel
