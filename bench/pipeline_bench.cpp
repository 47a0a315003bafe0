// Times the whole saliency pipeline on folders of photos, single-threaded: median milliseconds
// per image, in all and per stage, and the process's peak memory. With --large it also runs
// one photo upscaled to 4000 x 3000.
//
//   build/bench/pipeline_bench [--large] [folder ...]     (default: the bundled samples)

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "photo_list.h"
#include "run_setup.h"
#include "vistrel/saliency_pipeline.h"

using namespace vistrel;

namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

struct Timing {
  std::vector<double> total, filters, segmentation, cues, inference, io;
};

void Measure(const cv::Mat& image, double ioMs, Timing& timing) {
  StageTimes stages;
  const auto start = std::chrono::steady_clock::now();
  const cv::Mat map = ComputeSaliencyMap(image, SaliencyParams{}, &stages);
  const double computeMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::vector<unsigned char> png;
  const auto encodeStart = std::chrono::steady_clock::now();
  cv::imencode(".png", map, png);
  const double encodeMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - encodeStart)
          .count();
  timing.total.push_back(computeMs + ioMs + encodeMs);
  timing.filters.push_back(stages.filters);
  timing.segmentation.push_back(stages.segmentation);
  timing.cues.push_back(stages.cues);
  timing.inference.push_back(stages.inference);
  timing.io.push_back(ioMs + encodeMs);
}

void Report(const std::string& name, size_t count, const Timing& t) {
  std::printf("%-34s %5zu %9.1f %8.1f %8.1f %8.1f %8.1f %8.1f %9.0f\n", name.c_str(), count,
              Median(t.total), Median(t.filters), Median(t.segmentation), Median(t.cues),
              Median(t.inference), Median(t.io), PeakMegabytes());
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  bool large = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0)
      large = true;
    else
      folders.push_back(argv[i]);
  }
  if (folders.empty()) folders.push_back(VISTREL_SAMPLES_DIR);

  std::printf("median ms per image (single-threaded); peak memory of the process so far\n");
  std::printf("%-34s %5s %9s %8s %8s %8s %8s %8s %9s\n", "photos", "n", "total", "filters",
              "segment", "cues", "infer", "io", "peak MB");
  for (const std::string& folder : folders) {
    Timing timing;
    const std::vector<std::string> photos = ListPhotos(folder);
    for (const std::string& path : photos) {
      const auto start = std::chrono::steady_clock::now();
      const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
      const double readMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      if (image.empty()) continue;
      Measure(image, readMs, timing);
    }
    Report(folder.substr(folder.size() > 34 ? folder.size() - 34 : 0), timing.total.size(), timing);
  }
  if (large) {
    const std::vector<std::string> photos = ListPhotos(folders.front());
    if (photos.empty()) return 1;
    cv::Mat photo = cv::imread(photos.front(), cv::IMREAD_COLOR);
    cv::resize(photo, photo, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
    Timing timing;
    Measure(photo, 0.0, timing);
    Report("4000 x 3000 (" + std::filesystem::path(photos.front()).filename().string() + ")", 1,
           timing);
  }
  return 0;
}
