/*
 * Turns folders into a list of images to score, then scores one folder of maps against that list.
 * ListItems fixes the names and masks once, so that several methods can be compared on the same
 * items. For each item EvaluateMethod calls EvaluateItem, which finds the map, reads both files,
 * brings the map to the mask's size and scores the pair. A failure stays in that item's status,
 * while an unreadable folder throws and ends the whole call.
 */
#include "folder_eval.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <stdexcept>

#include "image_file.h"

namespace vistrel {

namespace fs = std::filesystem;

namespace {

// The order is the preference: ExtensionRank returns the position in the list, and FilesByBaseName
// keeps the lowest. Entries must be lower case, because the file's extension is lowered before the
// search.
const std::vector<std::string> kMaskExtensions = {".png", ".bmp", ".jpg"};
const std::vector<std::string> kPhotoExtensions = {".jpg", ".jpeg", ".png", ".bmp"};

std::string Lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Regular files of dir, sorted by file name.
std::vector<fs::path> FilesOf(const std::string& dir) {
  // The error code covers the opening of the folder. A failure while stepping through it throws
  // filesystem_error, which is also a std::runtime_error, so callers can catch one type.
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) throw std::runtime_error("cannot read folder " + dir + ": " + error.message());
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : it) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the choice between equally ranked files and the
  // order of unpaired maps repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Position of path's extension in extensions, or -1.
int ExtensionRank(const fs::path& path, const std::vector<std::string>& extensions) {
  auto found = std::find(extensions.begin(), extensions.end(), Lower(path.extension().string()));
  return found == extensions.end() ? -1 : static_cast<int>(found - extensions.begin());
}

// Files of dir with one of extensions, one per base name (the most preferred extension).
std::map<std::string, fs::path> FilesByBaseName(const std::string& dir,
                                                const std::vector<std::string>& extensions) {
  std::map<std::string, fs::path> chosen;
  for (const fs::path& file : FilesOf(dir)) {
    int rank = ExtensionRank(file, extensions);
    if (rank < 0) continue;
    std::string base = file.stem().string();
    auto known = chosen.find(base);
    // The strict comparison keeps the first file on a tie: of b.JPG and b.jpg, the sorted order
    // puts b.JPG first, and it stays.
    if (known == chosen.end() || rank < ExtensionRank(known->second, extensions)) {
      chosen[base] = file;
    }
  }
  return chosen;
}

// The error code overload turns a path that cannot be examined into false instead of an exception.
bool IsFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The first failing step decides the status, so a mask problem hides a map problem. mapPath is
// filled before any early return because EvaluateMethod uses it to tell paired maps from unpaired
// ones, even when the item fails.
ImageResult EvaluateItem(const std::string& mapsDir, const EvalItem& item) {
  ImageResult result;
  result.name = item.name;
  result.mapPath = FindMap(mapsDir, item.name);
  result.maskPath = item.maskPath;
  if (item.maskPath.empty()) {
    result.status = ImageStatus::kMissingMask;
    return result;
  }
  ImageFile mask = ReadImageFile(item.maskPath, cv::IMREAD_GRAYSCALE);
  if (!mask.problem.empty()) {
    result.status = ImageStatus::kUnreadableMask;
    result.problem = mask.problem;
    return result;
  }
  // Recorded before the map is looked at, so the size is known even when the map is missing or
  // unreadable.
  result.maskSize = mask.image.size();
  if (result.mapPath.empty()) {
    result.status = ImageStatus::kMissingMap;
    return result;
  }
  // any depth, so 16-bit maps keep their precision; colour maps are read as grey
  ImageFile map = ReadImageFile(result.mapPath, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
  if (!map.problem.empty()) {
    result.status = ImageStatus::kUnreadableMap;
    result.problem = map.problem;
    return result;
  }
  result.mapSize = map.image.size();
  try {
    // resized on the unit scale, before the stretch, so the stretch still spans [0, 1]
    cv::Mat unit = MapToUnitScale(map.image);
    // ScoreImage asserts equal sizes, so a map of another size must be resized first. The flag
    // stays set even if scoring then fails.
    if (map.image.size() != mask.image.size()) {
      unit = ResizeMapBilinear(unit, mask.image.size());
      result.resized = true;
    }
    result.scores = ScoreImage(StretchMap(unit), BinarizeMask(mask.image));
  } catch (const cv::Exception& error) {
    // cv::Exception derives from std::exception, so its handler must come first; err holds the
    // bare message, without the source position that what() adds.
    result.status = ImageStatus::kScoringFailed;
    result.problem = error.err;
  } catch (const std::exception& error) {
    // memory exhausted on a large pair, most likely; the other images can still be scored
    result.status = ImageStatus::kScoringFailed;
    result.problem = error.what();
  }
  return result;
}

}  // namespace

// The std::map of masks supplies both the lookup by base name and the sorted order of the result.
std::vector<EvalItem> ListItems(const std::string& masksDir, const std::string& imagesDir) {
  std::map<std::string, fs::path> masks = FilesByBaseName(masksDir, kMaskExtensions);
  std::vector<EvalItem> items;
  if (imagesDir.empty()) {
    for (const auto& [name, path] : masks) items.push_back({name, path.string(), ""});
    return items;
  }
  // The photos decide the list here: a mask without a photo is dropped, while a photo without a
  // mask stays with an empty maskPath and later becomes kMissingMask.
  for (const auto& [name, path] : FilesByBaseName(imagesDir, kPhotoExtensions)) {
    auto mask = masks.find(name);
    items.push_back(
        {name, mask == masks.end() ? std::string() : mask->second.string(), path.string()});
  }
  return items;
}

std::string FindMap(const std::string& mapsDir, const std::string& name) {
  // The order matters when both files exist: x_res.png is scored and x.png ends up among the
  // unpaired maps.
  for (const char* suffix : {"_res.png", ".png"}) {
    fs::path candidate = fs::path(mapsDir) / (name + suffix);
    if (IsFile(candidate)) return candidate.string();
  }
  return "";
}

const char* StatusText(ImageStatus status) {
  switch (status) {
    case ImageStatus::kScored:
      return "scored";
    case ImageStatus::kMissingMap:
      return "missing map";
    case ImageStatus::kUnreadableMap:
      return "unreadable map";
    case ImageStatus::kMissingMask:
      return "missing mask";
    case ImageStatus::kUnreadableMask:
      return "unreadable mask";
    case ImageStatus::kScoringFailed:
      return "scoring failed";
  }
  // Reached only by a value that is none of the enumerators.
  return "unknown";
}

MethodResult EvaluateMethod(const std::string& method, const std::string& mapsDir,
                            const std::vector<EvalItem>& items) {
  MethodResult result;
  result.method = method;
  result.mapsDir = mapsDir;
  std::vector<ImageScores> scored;
  // FindMap and the directory iterator both append a file name to mapsDir, so their paths compare
  // equal without being made canonical.
  std::set<fs::path> pairedMaps;
  for (const EvalItem& item : items) {
    ImageResult image = EvaluateItem(mapsDir, item);
    if (!image.mapPath.empty()) pairedMaps.insert(fs::path(image.mapPath));
    if (image.status == ImageStatus::kScored) {
      // The scores are copied, since the image itself is moved into result.images at the end of
      // this pass; everything read from it must come before that move.
      scored.push_back(image.scores);
    } else {
      ++result.failed;
    }
    if (image.resized) ++result.resized;
    result.images.push_back(std::move(image));
  }
  // An unreadable mapsDir is noticed here: to the loop above it only looks like a folder with no
  // maps.
  for (const fs::path& file : FilesOf(mapsDir)) {
    if (Lower(file.extension().string()) == ".png" && !pairedMaps.count(file)) {
      result.unpaired.push_back(file.filename().string());
    }
  }
  // With nothing scored, the summary keeps its initial values and an image count of 0, so no
  // division by zero occurs.
  result.summary = SummarizeImages(scored);
  return result;
}

}  // namespace vistrel
