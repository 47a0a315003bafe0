#include "process_image.h"

#include <opencv2/imgcodecs.hpp>

#include "messages.h"
#include "run_setup.h"

namespace vistrel {

PhotoOutcome ProcessImage(const std::string& path, const std::string& outDir,
                          const SaliencyParams& params, int64_t maxPixels,
                          const StageObserver& onStage) {
  const LoadedPhoto photo = LoadPhoto(path, maxPixels, onStage);
  if (!photo.problems.empty()) PrintProblem("%s", photo.problems.c_str());
  if (photo.image.empty()) return photo.outcome;
  const cv::Mat result = ComputeSaliencyMap(photo.image, params, nullptr, onStage);
  if (onStage) onStage("writing");
  const std::string outputName = outDir + GetBaseName(path) + "_res.png";
  bool written = false;
  try {
    written = cv::imwrite(outputName, result);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) {
    PrintProblem("Can't write the saliency map '%s'!\n", outputName.c_str());
    return PhotoOutcome::kMapNotWritten;
  }
  return photo.outcome;
}

}  // namespace vistrel
