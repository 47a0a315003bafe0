// Times ScoreRegions and BuildPatchTree + TreeInference on a 400-column image cut into a grid of
// square blocks (500 or 2000 regions at the finest scale), with seeded random colours.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "message_passing.h"
#include "region_cues.h"

using namespace vistrel;

namespace {

// Grid of blocks: gx x gy blocks of `cell` pixels, merged `merge` x `merge` at a coarser scale.
cv::Mat GridLabels(int gx, int gy, int cell, int merge) {
  cv::Mat labels(gy * cell, gx * cell, CV_32SC1);
  // Rounds up so that a partial block column at the right edge gets labels of its own. With 25
  // blocks and merge 4 this gives 7 columns; 6 would make the last column of one row share label 6
  // with the first column of the next.
  const int cx = (gx + merge - 1) / merge;
  for (int y = 0; y < labels.rows; ++y)
    for (int x = 0; x < labels.cols; ++x)
      labels.at<int>(y, x) = (y / cell / merge) * cx + x / cell / merge;
  return labels;
}

// Holds the inputs for three nested scales. The lists come from BuildRegionList, and the
// destructor hands each one back to ReleaseRegionList.
struct Scene {
  cv::Mat maps[3];
  RegionList lists[3];
  std::vector<unsigned char> colours[3];
  cv::Mat location;

  explicit Scene(int regions) {
    const int cell = regions == 500 ? 16 : 8;
    // 500 regions give 25 x 20 blocks of 16 pixels and 2000 give 50 x 40 blocks of 8, so both
    // sizes run on the same 400 x 320 image.
    const int gx = 400 / cell, gy = regions / gx;
    std::mt19937 rng(1);
    for (int s = 0; s < 3; ++s) {
      // The merge factor is 1, 4, then 16, so 500 blocks become 7 x 5 = 35 and then 2 x 2 = 4
      // regions. Coarser blocks are unions of finer ones.
      maps[s] = GridLabels(gx, gy, cell, 1 << (2 * s));
      BuildRegionList(lists[s], maps[s]);
      colours[s].resize(3 * lists[s].size());
      for (unsigned char& b : colours[s]) b = static_cast<unsigned char>(rng() % 256);
    }
    location.create(maps[0].size(), CV_32FC1);
    for (int y = 0; y < location.rows; ++y) {
      for (int x = 0; x < location.cols; ++x) {
        const float dx = (x - location.cols / 2.0f) / location.cols;
        const float dy = (y - location.rows / 2.0f) / location.rows;
        // The centre value 1 / 0.8 = 1.25 is clipped to 1, while the top-left corner gets exp(-2)
        // / 0.8, about 0.17.
        location.at<float>(y, x) = std::min(1.0f, std::exp(-4.0f * (dx * dx + dy * dy)) / 0.8f);
      }
    }
  }
  ~Scene() {
    for (RegionList& list : lists) ReleaseRegionList(list);
  }
};

void ScoreScale0(benchmark::State& state, std::size_t budget) {
  Scene scene(static_cast<int>(state.range(0)));
  CueBuffers buffers;
  // Allocated once, before the loop, so this setup stays out of the measured time.
  AllocCueBuffers(buffers, static_cast<int>(scene.lists[0].size()), false, budget);
  for (auto _ : state) {
    const std::unique_ptr<float[]> scores = ScoreRegions(
        0, scene.lists[0], scene.maps[0], scene.colours[0].data(), scene.location, 3, buffers);
    benchmark::DoNotOptimize(scores.get());
  }
  ReleaseCueBuffers(buffers);
}

// the pair distances kept between the two pair loops, or asked for again
void BM_ScoreRegions(benchmark::State& state) { ScoreScale0(state, kDefaultPairDistanceBudget); }
void BM_ScoreRegionsOnTheFly(benchmark::State& state) { ScoreScale0(state, 0); }

void BM_TreeInference(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  std::vector<float> scores[3];
  float* pointers[3];
  std::mt19937 rng(2);
  for (int s = 0; s < 3; ++s) {
    scores[s].resize(scene.lists[s].size());
    for (float& v : scores[s]) v = static_cast<float>(rng() % 256);
    pointers[s] = scores[s].data();
  }
  const float unaryWeights[4] = {0.5f, 4.0f, 2.0f, 0.01f};
  const float pairWeights[4] = {4.0f, 4.0f, 0.01f, 0.01f};
  std::vector<float> refined(scene.lists[0].size());
  for (auto _ : state) {
    // A fresh tree per iteration, so building and destroying it are timed along with the
    // inference.
    PatchTree tree;
    BuildPatchTree(tree, scene.maps, scene.lists, pointers);
    TreeInference(tree, refined.data(), 255.0f, 0.0f, pairWeights, unaryWeights);
    benchmark::DoNotOptimize(refined.data());
  }
}

}  // namespace

BENCHMARK(BM_ScoreRegions)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreRegionsOnTheFly)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeInference)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
