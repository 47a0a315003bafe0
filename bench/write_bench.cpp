// Times writing one map: cv::imwrite straight to the final name against WriteWholePng (encoded in
// memory, written to a temporary name, checked, renamed). The map is the sample photo's own map
// at 400 x 300, enlarged by nearest neighbour for 4000 x 3000, so it compresses as a map does.
// Run: build/bench/write_bench [--benchmark_repetitions=5]; VISTREL_BENCH_DIR picks the folder
// written to (default: the system's temporary folder).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "safe_write.h"
#include "sample_photo.h"
#include "vistrel/saliency_pipeline.h"

using namespace vistrel;

namespace {

cv::Mat MapAt(int cols, int rows) {
  const cv::Mat map = ComputeSaliencyMap(SamplePhotoAt(VISTREL_SAMPLE_PHOTO, 400, 300));
  cv::Mat sized;
  cv::resize(map, sized, cv::Size(cols, rows), 0, 0, cv::INTER_NEAREST);
  return sized;
}

std::string Target() {
  const char* dir = std::getenv("VISTREL_BENCH_DIR");
  const std::filesystem::path folder =
      dir != nullptr ? dir : std::filesystem::temp_directory_path();
  return (folder / ("vistrel_write_bench_" + std::to_string(::getpid()) + "_res.png")).string();
}

void BM_PlainImwrite(benchmark::State& state) {
  const cv::Mat map = MapAt(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string path = Target();
  for (auto _ : state) benchmark::DoNotOptimize(cv::imwrite(path, map));
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}

void BM_WholeWrite(benchmark::State& state) {
  const cv::Mat map = MapAt(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const std::string path = Target();
  for (auto _ : state) {
    if (!WriteWholePng(path, map).Written()) state.SkipWithError("the write failed");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_PlainImwrite)->Args({400, 300})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeWrite)->Args({400, 300})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
