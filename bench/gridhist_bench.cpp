// Times the plain C++ core of the Octave modules without Octave: the dense descriptor loop on a
// 400 x 300 stack of 8 oriented-gradient layers of a real photo (25 grid points, nearest and
// bilinear), and one k-means pass with d = 128, n = 100000, K = 256 on descriptors of the same
// photo. Run: build/bench/gridhist_bench

#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "descriptor_sampler.h"
#include "kmeans_pass.h"

using namespace vistrel;

namespace {

constexpr int kWidth = 400, kHeight = 300, kOrientations = 8;
constexpr double kPi = 3.14159265358979323846;

// Oriented-gradient layers in MATLAB order (row index fastest), magnitude split between the two
// nearest orientations.
std::vector<float> GradientLayers() {
  cv::Mat gray = cv::imread(VISTREL_SAMPLE_PHOTO, cv::IMREAD_GRAYSCALE);
  // imread returns an empty Mat when it cannot read the file. The flat grey replacement keeps the
  // benchmark running, but all its gradients, and so all layers, are zero.
  if (gray.empty()) gray = cv::Mat(kHeight, kWidth, CV_8U, cv::Scalar(128));
  cv::resize(gray, gray, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
  cv::Mat g;
  gray.convertTo(g, CV_32F, 1.0 / 255);
  std::vector<float> layers(static_cast<size_t>(kWidth) * kHeight * kOrientations, 0.0f);
  // Central differences need a neighbour on both sides, so the outermost pixels are skipped and
  // stay zero in every layer.
  for (int y = 1; y + 1 < kHeight; ++y) {
    for (int x = 1; x + 1 < kWidth; ++x) {
      const double gx = 0.5 * (g.at<float>(y, x + 1) - g.at<float>(y, x - 1));
      const double gy = 0.5 * (g.at<float>(y + 1, x) - g.at<float>(y - 1, x));
      double position = std::atan2(gy, gx) / (2 * kPi) * kOrientations;
      // Brings the angle into one turn of 8 bins: straight up (gx = 0, gy < 0) gives -2, which
      // becomes 6.
      if (position < 0) position += kOrientations;
      // The modulo matters when a tiny negative position plus 8 rounds to exactly 8, which would
      // index past the last layer.
      const int lower = static_cast<int>(position) % kOrientations;
      const double upper = position - std::floor(position);
      const double magnitude = std::hypot(gx, gy);
      const size_t pixel = static_cast<size_t>(x) * kHeight + y, layer = size_t(kWidth) * kHeight;
      layers[lower * layer + pixel] += static_cast<float>(magnitude * (1 - upper));
      // The upper neighbour wraps around: position 7.25 puts 0.75 of the magnitude in layer 7 and
      // 0.25 in layer 0.
      layers[((lower + 1) % kOrientations) * layer + pixel] +=
          static_cast<float>(magnitude * upper);
    }
  }
  return layers;
}

// side x side grid points `step` apart around the origin, group 1, column-major
std::vector<float> Grid(int side, float step) {
  const int n = side * side;
  std::vector<float> grid(3 * n);
  for (int i = 0; i < n; ++i) {
    grid[i] = 1;
    // Centred offsets: side 5 and step 4 run from -8 to 8, side 4 and step 4 from -6 to 6.
    grid[n + i] = (i / side - (side - 1) / 2.0f) * step;
    grid[2 * n + i] = (i % side - (side - 1) / 2.0f) * step;
  }
  return grid;
}

std::vector<float> Dense(const std::vector<float>& layers, const std::vector<float>& params,
                         const std::vector<float>& grid) {
  const int length = static_cast<int>(params[0]);
  // One descriptor per pixel in the layers' column-major pixel order. The buffer is allocated and
  // zeroed on each call, so BM_DenseDescriptors times that too.
  std::vector<float> D(static_cast<size_t>(length) * kWidth * kHeight, 0.0f);
  for (int x = 0; x < kWidth; ++x)
    for (int y = 0; y < kHeight; ++y)
      compute_descriptor(layers.data(), params.data(), grid.data(), float(x), float(y), 0.75f,
                         D.data() + (static_cast<size_t>(x) * kHeight + y) * length,
                         {nullptr, nullptr});
  return D;
}

void BM_DenseDescriptors(benchmark::State& state) {
  const std::vector<float> layers = GradientLayers();
  const std::vector<float> grid = Grid(5, 4);
  const float mode = static_cast<float>(state.range(0));
  // The first entry is the descriptor length, grid points times orientations (25 * 8 = 200). Dense
  // sizes its output by it, so it must agree with the grid passed along.
  const std::vector<float> params = {25 * kOrientations, 25,   kWidth, kHeight, 0, 0, 0,
                                     kOrientations,      mode, mode,   3};
  for (auto _ : state) benchmark::DoNotOptimize(Dense(layers, params, grid).data());
  state.SetLabel(state.range(0) ? "bilinear, fractional shift" : "nearest, integer shift");
}
BENCHMARK(BM_DenseDescriptors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_KmeansPass(benchmark::State& state) {
  const int d = 128, n = 100000, K = 256;
  // 16 points times 8 orientations give 128, which must equal d because the rows of D are read
  // with that stride.
  const std::vector<float> params = {128, 16, kWidth, kHeight, 0, 0, 0, kOrientations, 1, 1, 3};
  const std::vector<float> D = Dense(GradientLayers(), params, Grid(4, 4));
  std::vector<double> X(static_cast<size_t>(d) * n), CX(static_cast<size_t>(d) * K);
  const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
  // Spreads the n samples evenly over the 120000 pixels, 1.2 apart: sample 5 takes pixel 6, the
  // last one pixel 119998. The size_t product avoids overflowing int.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < d; ++j) X[size_t(i) * d + j] = D[(size_t(i) * pixels / n) * d + j];
  // Starting centres are samples at even spacing: centre 1 is sample 390, centre 255 is sample
  // 99609.
  for (int k = 0; k < K; ++k)
    for (int j = 0; j < d; ++j) CX[size_t(k) * d + j] = X[(size_t(k) * n / K) * d + j];
  std::vector<double> centres(CX.size()), counts(K);
  // The new centres are not copied back into CX, so this times repeated single passes rather than
  // a converging run.
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kmeans_pass(X.data(), CX.data(), d, n, K, centres.data(), counts.data()));
  }
}
BENCHMARK(BM_KmeansPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
