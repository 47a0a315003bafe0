// Times the whole saliency pipeline on folders of photos, single-threaded: median milliseconds
// per image for decoding, each stage of the computation and encoding, and the peak memory.
// Large photos (the first photo of the first folder upscaled) each run in a child process of
// their own, so their peak memory is their own; for them the region counts are printed too,
// since the cue stage's pair loops grow with their square.
//
//   build/bench/pipeline_bench [--large] [--size WxH ...] [folder ...]
//
//   folder       photos (*.jpg, *.jpeg, *.png, *.bmp); default: the bundled samples
//   --large      adds 1920 x 1080, 4000 x 3000 (12 MP) and 8000 x 6000 (48 MP)
//   --size WxH   adds one large size; repeatable
//   --repeat N   computes every photo of the folders N times and keeps each stage's fastest
//                run (default 1), which steadies the figures on a busy machine
//   --work-size N  analyses photos larger than N pixels on their longest side at that size
//                (SaliencyParams::workSize); "worksize" is the shrinking and the map's return
//
// A large photo is encoded as a JPEG file in memory (quality 95) and decoded from it, so that its
// decode column is that of a camera photo.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "photo_list.h"
#include "vistrel/saliency_pipeline.h"

using namespace vistrel;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

// One image's figures, milliseconds.
struct Sample {
  double decode = 0, compute = 0, encode = 0;
  StageTimes stages;
  double Outside() const { return compute - stages.segmentation; }
};

Sample Compute(const cv::Mat& image, int repeat, const SaliencyParams& params) {
  Sample best;
  for (int r = 0; r < repeat; ++r) {
    Sample sample;
    const Clock::time_point start = Clock::now();
    const cv::Mat map = ComputeSaliencyMap(image, params, &sample.stages);
    sample.compute = MsSince(start);
    std::vector<unsigned char> png;
    const Clock::time_point encodeStart = Clock::now();
    cv::imencode(".png", map, png);
    sample.encode = MsSince(encodeStart);
    if (r == 0 || sample.compute < best.compute) best = sample;
  }
  return best;
}

struct Column {
  const char* title;
  double (*get)(const Sample&);
};

const Column kColumns[] = {
    {"total", [](const Sample& s) { return s.decode + s.compute + s.encode; }},
    {"decode", [](const Sample& s) { return s.decode; }},
    {"compute", [](const Sample& s) { return s.compute; }},
    {"filters", [](const Sample& s) { return s.stages.filters; }},
    {"segment", [](const Sample& s) { return s.stages.segmentation; }},
    {"regions", [](const Sample& s) { return s.stages.regionLists; }},
    {"cues", [](const Sample& s) { return s.stages.cues; }},
    {"infer", [](const Sample& s) { return s.stages.inference; }},
    {"paint", [](const Sample& s) { return s.stages.paint; }},
    {"worksize", [](const Sample& s) { return s.stages.workSize; }},
    {"!segment", [](const Sample& s) { return s.Outside(); }},
    {"encode", [](const Sample& s) { return s.encode; }},
};

void PrintHeader() {
  std::printf("%-28s %5s", "photos", "n");
  for (const Column& column : kColumns) std::printf(" %8s", column.title);
  std::printf(" %8s\n", "peak MB");
}

void PrintRow(const std::string& name, const std::vector<Sample>& samples, double peakMb) {
  std::printf("%-28s %5zu", name.substr(name.size() > 28 ? name.size() - 28 : 0).c_str(),
              samples.size());
  for (const Column& column : kColumns) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(column.get(sample));
    std::printf(" %8.2f", Median(values));
  }
  std::printf(" %8.0f\n", peakMb);
  std::fflush(stdout);
}

// Runs one upscaled photo in a child process and prints its row, the region counts and the
// figures per pixel. The child's peak memory is read by the parent when it ends.
void RunLarge(const cv::Mat& photo, const std::string& photoName, cv::Size size,
              const SaliencyParams& params) {
  int channel[2];
  if (pipe(channel) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    cv::Mat image;
    cv::resize(photo, image, size, 0, 0, cv::INTER_CUBIC);
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95});
    image.release();
    const Clock::time_point start = Clock::now();
    image = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    const double decodeMs = MsSince(start);
    std::vector<unsigned char>().swap(jpeg);
    Sample sample = Compute(image, 1, params);
    sample.decode = decodeMs;
    if (write(channel[1], &sample, sizeof sample) != static_cast<ssize_t>(sizeof sample)) _exit(1);
    _exit(0);
  }
  close(channel[1]);
  Sample sample;
  const bool got = read(channel[0], &sample, sizeof sample) == static_cast<ssize_t>(sizeof sample);
  close(channel[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!got) {
    std::printf("%d x %d: the run failed\n", size.width, size.height);
    return;
  }
  const double peakMb = usage.ru_maxrss / 1024.0;
  const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height);
  PrintRow(name, {sample}, peakMb);
  const double pixels = static_cast<double>(size.area());
  std::printf("%28s regions %d / %d / %d, cues %.0f ms; %.1f ns and %.0f bytes per pixel (%s)\n",
              "", sample.stages.regionCounts[0], sample.stages.regionCounts[1],
              sample.stages.regionCounts[2], sample.stages.cues, sample.compute * 1e6 / pixels,
              peakMb * 1024 * 1024 / pixels, photoName.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  std::vector<cv::Size> largeSizes;
  std::vector<std::string> folders;
  int repeat = 1;
  SaliencyParams params;
  for (int i = 1; i < argc; ++i) {
    cv::Size size;
    if (std::strcmp(argv[i], "--large") == 0) {
      for (const cv::Size s : {cv::Size(1920, 1080), cv::Size(4000, 3000), cv::Size(8000, 6000)})
        largeSizes.push_back(s);
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
               ParseSize(argv[i + 1], size)) {
      largeSizes.push_back(size);
      ++i;
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--work-size") == 0 && i + 1 < argc) {
      params.workSize = std::max(0, std::atoi(argv[++i]));
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr,
                   "Usage: pipeline_bench [--large] [--size WxH ...] [--repeat N] [--work-size N] "
                   "[folder ...]\n");
      return 2;
    } else {
      folders.push_back(argv[i]);
    }
  }
  if (folders.empty()) folders.push_back(VISTREL_SAMPLES_DIR);

  // the large photos first, while this process is small (a child starts with its pages)
  if (!largeSizes.empty()) {
    const std::vector<std::string> photos = ListPhotos(folders.front());
    if (photos.empty()) return 1;
    const cv::Mat photo = cv::imread(photos.front(), cv::IMREAD_COLOR);
    const std::string name = std::filesystem::path(photos.front()).filename().string();
    std::printf("large photos: %s upscaled, each in a process of its own (peak MB its own)\n",
                name.c_str());
    PrintHeader();
    for (const cv::Size size : largeSizes) RunLarge(photo, name, size, params);
    std::printf("\n");
  }

  std::printf("median ms per image, one thread; !segment = compute without the segmentation\n");
  PrintHeader();
  for (const std::string& folder : folders) {
    std::vector<Sample> samples;
    for (const std::string& path : ListPhotos(folder)) {
      const Clock::time_point start = Clock::now();
      const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
      const double decodeMs = MsSince(start);
      if (image.empty()) continue;
      Sample sample = Compute(image, repeat, params);
      sample.decode = decodeMs;
      samples.push_back(sample);
    }
    PrintRow(folder, samples, PeakMegabytes());
  }
  return 0;
}
