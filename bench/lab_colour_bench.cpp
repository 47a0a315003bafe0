// Times BgrToLab8 and cv::cvtColor(COLOR_BGR2Lab) on a real photo resized to 400 x 300 and
// 4000 x 3000 (seconds per pixel in the counter), single-threaded. Before the timings it prints how
// long the first call of each takes on one pixel, which for cvtColor includes building its tables.
// Run: build/bench/lab_colour_bench

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lab_colour.h"
#include "sample_photo.h"

namespace {

cv::Mat Photo(int cols, int rows) { return SamplePhotoAt(VISTREL_SAMPLE_PHOTO, cols, rows); }

template <typename Convert>
double FirstCallMicroseconds(Convert convert) {
  const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(30, 120, 210));
  cv::Mat lab;
  const auto start = std::chrono::steady_clock::now();
  convert(pixel, lab);
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(end - start).count();
}

void BgrToLab8(const cv::Mat& bgr, cv::Mat& lab) { vistrel::BgrToLab8(bgr, lab); }
void CvtColor(const cv::Mat& bgr, cv::Mat& lab) { cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab); }

template <void (*Convert)(const cv::Mat&, cv::Mat&)>
void BM_Convert(benchmark::State& state) {
  const cv::Mat photo = Photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat lab;
  for (auto _ : state) {
    Convert(photo, lab);
    benchmark::DoNotOptimize(lab.data);
  }
  // seconds per pixel (printed as e.g. 1.5n)
  state.counters["per_pixel"] = benchmark::Counter(
      static_cast<double>(photo.total()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Convert<BgrToLab8>)
    ->Args({400, 300})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert<CvtColor>)
    ->Args({400, 300})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  // first calls before anything else has converted a colour in this process
  const double oursFirst = FirstCallMicroseconds(BgrToLab8);
  const double cvtColorFirst = FirstCallMicroseconds(CvtColor);
  std::printf("first call on one pixel: BgrToLab8 %.1f us, cvtColor %.1f us\n", oursFirst,
              cvtColorFirst);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
