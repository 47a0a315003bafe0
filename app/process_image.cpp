#include "process_image.h"

#include <cstdio>
#include <opencv2/imgcodecs.hpp>

#include "run_setup.h"
#include "vistrel/saliency_pipeline.h"

namespace vistrel {

bool ProcessImage(const std::string& path, const std::string& outDir,
                  const SaliencyParams& params) {
  const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (image.empty()) {
    std::printf("Cannot open file \"%s\"\nExiting...\n", path.c_str());
    return false;
  }
  const cv::Mat result = ComputeSaliencyMap(image, params);
  const std::string outputName = outDir + GetBaseName(path) + "_res.png";
  bool written = false;
  try {
    written = cv::imwrite(outputName, result);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) {
    std::printf("Can't write the saliency map '%s'!\n", outputName.c_str());
    return false;
  }
  return true;
}

}  // namespace vistrel
