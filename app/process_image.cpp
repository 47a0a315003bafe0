/*
 * Takes one photo from file to map: load, compute, write, with an early return when a step gives
 * nothing to go on with.
 */
#include "process_image.h"

#include "messages.h"
#include "run_setup.h"

namespace vistrel {

std::string MapNameFor(const std::string& path, const std::string& outDir) {
  return outDir + GetBaseName(path) + "_res.png";
}

PhotoOutcome ProcessImage(const std::string& path, const std::string& outDir,
                          const SaliencyParams& params, int64_t maxPixels, FileWrite& mapWrite,
                          const StageObserver& onStage) {
  const LoadedPhoto photo = LoadPhoto(path, maxPixels, onStage);
  if (!photo.problems.empty()) PrintProblem("%s", photo.problems.c_str());
  // The image decides, not the problems: a damaged file can report problems and still give a
  // usable image.
  if (photo.image.empty()) return photo.outcome;
  const cv::Mat result = ComputeSaliencyMap(photo.image, params, nullptr, onStage);
  // Has to precede the write, as an observer that throws here leaves no map behind.
  if (onStage) onStage("writing");
  const std::string outputName = MapNameFor(path, outDir);
  mapWrite = WriteWholePng(outputName, result);
  if (!mapWrite.Written()) {
    PrintProblem("Can't write the saliency map '%s': %s.\n", outputName.c_str(),
                 mapWrite.reason.c_str());
    return PhotoOutcome::kMapNotWritten;
  }
  // Passing on the loader's outcome keeps a damaged source distinguishable after a successful
  // write.
  return photo.outcome;
}

}  // namespace vistrel
