// Speed of Vistrel beside the classical peers (the minimum-barrier method of minimum_barrier.h
// and, where OpenCV contrib is installed, its spectral residual and fine-grained static
// saliency), in one run and one table: the median warm compute time per
// photo of each folder, the methods taking turns on every decoded photo, and the time and peak
// memory of each method on upscaled photos, each in a process of its own. One thread.
//
//   build/bench/speed_table [--size WxH ...] [--work-size N ...] folder ...
//
//   folder      photos (*.jpg, *.jpeg, *.png, *.bmp)
//   --size WxH  a large size (the first photo of the first folder upscaled); repeatable;
//               default 1920x1080 and 4000x3000
//   --work-size N  adds a row of Vistrel analysing photos above N pixels at that size;
//               repeatable
//
// The peak memory of a large photo is that of its whole process (program, libraries and the
// upscaled photo included).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "minimum_barrier.h"
#include "photo_list.h"
#include "vistrel/saliency_pipeline.h"
#ifdef VISTREL_HAVE_CONTRIB
#include <opencv2/saliency.hpp>
#endif

using namespace vistrel;

namespace {

using Clock = std::chrono::steady_clock;

struct Method {
  std::string name;
  std::function<cv::Mat(const cv::Mat&)> compute;  // 8-bit map of a CV_8UC3 photo
};

#ifdef VISTREL_HAVE_CONTRIB
// The peer's map as the comparison script takes it: resized to the photo, stretched to 8 bits.
cv::Mat PeerMap(cv::saliency::StaticSaliency& method, const cv::Mat& image) {
  cv::Mat saliency, map;
  if (!method.computeSaliency(image, saliency) || saliency.empty()) return cv::Mat();
  if (saliency.size() != image.size()) cv::resize(saliency, saliency, image.size());
  cv::normalize(saliency, map, 0, 255, cv::NORM_MINMAX, CV_8U);
  return map;
}
#endif

std::vector<Method> Methods(const std::vector<int>& workSizes) {
  std::vector<Method> methods;
  methods.push_back({"Vistrel", [](const cv::Mat& image) { return ComputeSaliencyMap(image); }});
  for (const int workSize : workSizes) {
    SaliencyParams params;
    params.workSize = workSize;
    methods.push_back(
        {"Vistrel --work-size " + std::to_string(workSize),
         [params](const cv::Mat& image) { return ComputeSaliencyMap(image, params); }});
  }
  methods.push_back(
      {"minimum barrier", [](const cv::Mat& image) { return MinimumBarrierSaliency(image); }});
#ifdef VISTREL_HAVE_CONTRIB
  methods.push_back({"OpenCV spectral residual", [](const cv::Mat& image) {
                       auto method = cv::saliency::StaticSaliencySpectralResidual::create();
                       return PeerMap(*method, image);
                     }});
  methods.push_back({"OpenCV fine-grained static", [](const cv::Mat& image) {
                       auto method = cv::saliency::StaticSaliencyFineGrained::create();
                       return PeerMap(*method, image);
                     }});
#endif
  return methods;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

double TimeMs(const Method& method, const cv::Mat& image) {
  const Clock::time_point start = Clock::now();
  const cv::Mat map = method.compute(image);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Large {
  double ms = -1;
  double peakMb = 0;
};

// One method on one upscaled photo, in a child process whose peak memory is its own.
Large RunLarge(const Method& method, const cv::Mat& photo, cv::Size size) {
  int channel[2];
  Large result;
  if (pipe(channel) != 0) return result;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    cv::Mat image;
    cv::resize(photo, image, size, 0, 0, cv::INTER_CUBIC);
    const double ms = TimeMs(method, image);
    if (write(channel[1], &ms, sizeof ms) != static_cast<ssize_t>(sizeof ms)) _exit(1);
    _exit(0);
  }
  close(channel[1]);
  double ms = -1;
  const bool got = read(channel[0], &ms, sizeof ms) == static_cast<ssize_t>(sizeof ms);
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (got) result.ms = ms;
  result.peakMb = usage.ru_maxrss / 1024.0;
  return result;
}

std::string Tail(const std::string& folder) {
  std::string name = folder;
  while (!name.empty() && name.back() == '/') name.pop_back();
  const size_t slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last == "images" && slash != std::string::npos) return Tail(name.substr(0, slash));
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  std::vector<cv::Size> sizes;
  std::vector<std::string> folders;
  std::vector<int> workSizes;
  for (int i = 1; i < argc; ++i) {
    cv::Size size;
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc && ParseSize(argv[i + 1], size)) {
      sizes.push_back(size);
      ++i;
    } else if (std::strcmp(argv[i], "--work-size") == 0 && i + 1 < argc &&
               std::atoi(argv[i + 1]) > 0) {
      workSizes.push_back(std::atoi(argv[++i]));
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "Usage: speed_table [--size WxH ...] [--work-size N ...] folder ...\n");
      return 2;
    } else {
      folders.push_back(argv[i]);
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "Usage: speed_table [--size WxH ...] [--work-size N ...] folder ...\n");
    return 2;
  }
  if (sizes.empty()) sizes = {cv::Size(1920, 1080), cv::Size(4000, 3000)};
  const std::vector<Method> methods = Methods(workSizes);

  // the large photos first, while this process is small (a child starts with its pages)
  cv::Mat first;
  for (const std::string& folder : folders) {
    const std::vector<std::string> photos = ListPhotos(folder);
    if (!photos.empty()) {
      first = cv::imread(photos.front(), cv::IMREAD_COLOR);
      break;
    }
  }
  if (first.empty()) {
    std::fprintf(stderr, "speed_table: no photos\n");
    return 1;
  }
  std::vector<std::vector<Large>> large(methods.size());
  for (size_t m = 0; m < methods.size(); ++m) {
    for (const cv::Size size : sizes) large[m].push_back(RunLarge(methods[m], first, size));
  }

  // warm compute per photo: every method once on the first photo, then in turns on every photo
  for (const Method& method : methods) TimeMs(method, first);
  std::vector<std::vector<double>> perFolder(folders.size() * methods.size());
  for (size_t f = 0; f < folders.size(); ++f) {
    for (const std::string& path : ListPhotos(folders[f])) {
      const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
      if (image.empty()) continue;
      for (size_t m = 0; m < methods.size(); ++m) {
        perFolder[f * methods.size() + m].push_back(TimeMs(methods[m], image));
      }
    }
  }

  std::printf("| warm compute per photo, one thread |");
  for (const std::string& folder : folders) std::printf(" %s |", Tail(folder).c_str());
  for (const cv::Size size : sizes) std::printf(" %d x %d |", size.width, size.height);
  std::printf("\n|---|");
  for (size_t i = 0; i < folders.size() + sizes.size(); ++i) std::printf("---:|");
  std::printf("\n");
  for (size_t m = 0; m < methods.size(); ++m) {
    std::printf("| %s |", methods[m].name.c_str());
    for (size_t f = 0; f < folders.size(); ++f) {
      std::printf(" %.1f ms |", Median(perFolder[f * methods.size() + m]));
    }
    for (const Large& run : large[m]) {
      if (run.ms < 0)
        std::printf(" failed |");
      else
        std::printf(" %.2f s, %.0f MB |", run.ms / 1000.0, run.peakMb);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
