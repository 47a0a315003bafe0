#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "metrics.h"

namespace vistrel {

// Pairs saliency maps with ground-truth masks by base name and scores a folder of maps.

// One photo to score: its base name, the path of its mask ("" when it has none) and of the
// photo itself ("" when the list comes from the masks).
struct EvalItem {
  std::string name;
  std::string maskPath;
  std::string photoPath;
};

// The photos to score, sorted by name. With imagesDir empty they are the masks in masksDir
// (x.png, x.bmp, x.jpg; one per base name, in that order of preference); otherwise they are the
// photos in imagesDir (.jpg, .jpeg, .png, .bmp), each with its mask from masksDir if any.
// Extensions match in any letter case. Throws std::runtime_error when a folder cannot be read.
std::vector<EvalItem> ListItems(const std::string& masksDir, const std::string& imagesDir);

// The map of name in mapsDir: name_res.png, else name.png, else "".
std::string FindMap(const std::string& mapsDir, const std::string& name);

enum class ImageStatus {
  kScored,
  kMissingMap,
  kUnreadableMap,
  kMissingMask,
  kUnreadableMask,
  kScoringFailed
};

// Text of status for reports: "scored", "missing map", ...
const char* StatusText(ImageStatus status);

struct ImageResult {
  std::string name;
  std::string mapPath;   // "" when no map was found
  std::string maskPath;  // "" when the photo has no mask
  ImageStatus status = ImageStatus::kScored;
  std::string problem;   // why an unreadable file or a failed scoring failed, else ""
  bool resized = false;  // the map was resized bilinearly to the mask's size
  cv::Size mapSize;      // as read, when readable
  cv::Size maskSize;     // when readable
  ImageScores scores;    // valid when status is kScored
};

struct MethodResult {
  std::string method;
  std::string mapsDir;
  std::vector<ImageResult> images;    // one per item, in item order
  std::vector<std::string> unpaired;  // map files in mapsDir that match no item
  MethodSummary summary;              // over the scored images only
  int failed = 0;                     // images not scored, whatever the reason
  int resized = 0;
};

// Scores the maps in mapsDir for items: masks binarised above 128, maps resized to the mask when
// their size differs, then normalised (see metrics.h). Masks and maps are read with
// ReadImageFile, so an oversized, truncated or undecodable file is refused. Items whose map or
// mask is missing or refused, or whose scoring fails, are recorded with their status and
// problem and left out of the summary. Throws std::runtime_error when mapsDir cannot be read.
MethodResult EvaluateMethod(const std::string& method, const std::string& mapsDir,
                            const std::vector<EvalItem>& items);

}  // namespace vistrel
