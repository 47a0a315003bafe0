// Times the contrast stretch and the edge-preserving filter on a real photo resized to
// 400 x 300 and 4000 x 3000, single-threaded. Run: build/bench/filters_bench

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "contrast_stretch.h"
#include "domain_transform.h"
#include "domain_transform_kernels.h"
#include "sample_photo.h"
#ifdef VISTREL_HAVE_CONTRIB
#include <opencv2/ximgproc.hpp>
#endif

using namespace vistrel;

namespace {

// All whole-filter benchmarks share these two values, including the contrib one, so their times
// compare like with like.
constexpr float kSigmaSpatial = 3060.0f;
constexpr float kSigmaRange = 20.4f;

cv::Mat Photo(int cols, int rows) { return SamplePhotoAt(VISTREL_SAMPLE_PHOTO, cols, rows); }

cv::Mat FloatPhoto(int cols, int rows) {
  cv::Mat photo;
  // No scale factor is given, so the floats keep the numeric range of the photo's levels, the
  // units in which kSigmaRange is applied.
  Photo(cols, rows).convertTo(photo, CV_32F);
  return photo;
}

void BM_StretchContrast(benchmark::State& state) {
  const cv::Mat photo = Photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat out;
  for (auto _ : state) {
    StretchContrast(photo, out);
    benchmark::DoNotOptimize(out.data);
  }
}

void BM_DomainTransformFilter(benchmark::State& state) {
  const cv::Mat photo =
      FloatPhoto(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat out;
  for (auto _ : state) {
    // The filter runs in place, so the input is restored first; otherwise each iteration would
    // filter the previous result. The copy is part of the measured time, but after the first
    // iteration it reuses the memory of out.
    photo.copyTo(out);
    DomainTransformFilter(out, out, kSigmaSpatial, kSigmaRange);
    benchmark::DoNotOptimize(out.data);
  }
}

// The pipeline's form: the filter on the 8-bit levels, rounded back to 8 bits.
void BM_DomainTransformFilterLevels(benchmark::State& state) {
  const cv::Mat photo = Photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat out;
  for (auto _ : state) {
    DomainTransformFilterLevels(photo, out, kSigmaSpatial, kSigmaRange);
    benchmark::DoNotOptimize(out.data);
  }
}

// One pass over one 400 x 300 plane in each build of the passes (0: one lane, then wider).
void BM_PlanePass(benchmark::State& state) {
  const int rows = 300, cols = 400;
  // The first argument picks the build of the kernels, the second the direction: 0 for horizontal,
  // anything else for vertical.
  const FilterKernels kernels = FilterKernelsAt(static_cast<int>(state.range(0)));
  const bool horizontal = state.range(1) == 0;
  std::vector<float> plane(static_cast<size_t>(rows) * cols);
  // Sized for the larger of the two layouts, so one buffer serves either direction.
  std::vector<float> weights(std::max(RowWeightsSize(rows, cols), plane.size()), 0.9f);
  std::vector<float> scratch(static_cast<size_t>(cols) * kBlockRows);
  // The Mat only wraps the vector's memory, so randu fills plane itself.
  cv::randu(cv::Mat(rows, cols, CV_32F, plane.data()), 0, 255);
  // The plane is not refilled between iterations; each pass starts from what the one before left
  // there.
  for (auto _ : state) {
    if (horizontal)
      kernels.horizontal(plane.data(), weights.data(), rows, cols, scratch.data());
    else
      kernels.vertical(plane.data(), weights.data(), rows, cols);
    benchmark::DoNotOptimize(plane.data());
  }
  state.SetLabel(horizontal ? "horizontal" : "vertical");
}

// Registers both directions for each available build: two builds would give {0,0}, {0,1}, {1,0}
// and {1,1}.
void PlanePassArgs(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < FilterKernelCount(); ++i) b->Args({i, 0})->Args({i, 1});
}
BENCHMARK(BM_PlanePass)->Apply(PlanePassArgs)->Unit(benchmark::kMicrosecond);

#ifdef VISTREL_HAVE_CONTRIB
void BM_ContribDtFilterRF(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat photo =
      FloatPhoto(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  cv::Mat out;
  for (auto _ : state) {
    // The photo is both guide and source, and the result goes to a separate Mat, so no copy is
    // needed per iteration. The last argument asks for three filter iterations.
    cv::ximgproc::dtFilter(photo, photo, out, kSigmaSpatial, kSigmaRange, cv::ximgproc::DTF_RF, 3);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ContribDtFilterRF)
    ->Args({400, 300})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Args are columns, then rows, the order in which the benchmarks read them.
BENCHMARK(BM_StretchContrast)->Args({400, 300})->Args({4000, 3000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomainTransformFilterLevels)
    ->Args({400, 300})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomainTransformFilter)
    ->Args({400, 300})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // A main of its own, in place of BENCHMARK_MAIN, lets OpenCV be held to one thread before any
  // benchmark starts.
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
