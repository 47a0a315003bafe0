// The descriptor modules' checks and sampler with made-up parameter vectors, grids, layer stacks
// and orientations, each array allocated at exactly its size: a call the checks accept must
// never read outside its arrays (the sanitizers watch), and one they refuse is not made. Both
// the point module's single call and the dense module's call per pixel are tried.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "descriptor_checks.h"
#include "descriptor_params.h"
#include "descriptor_sampler.h"
#include "fuzz_input.h"

namespace {

using vistrel::fuzz::FuzzInput;

// Arrays of exactly their size, so that one value past the end is outside the allocation.
struct Floats {
  std::unique_ptr<float[]> values;
  size_t count = 0;
  Floats(FuzzInput& in, size_t n) : values(new float[n == 0 ? 1 : n]), count(n) {
    for (size_t i = 0; i < n; ++i) values[i] = in.Float();
  }
};

void Quiet(const char*, void*) {}

// No more output values (or pixels) than this per call, so that every run stays short.
constexpr double kMostValues = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vistrel;
  FuzzInput in(data, size);
  const bool dense = in.Byte() & 1;
  Floats params(in, static_cast<size_t>(in.Range(0, 14)));
  Floats grid(in, static_cast<size_t>(in.Range(0, 48)));
  // the stack: mostly small whole values, sized independently of what params claim
  const size_t histogramCount = static_cast<size_t>(in.Range(0, 2048));
  std::unique_ptr<float[]> histograms(new float[histogramCount == 0 ? 1 : histogramCount]);
  for (size_t i = 0; i < histogramCount; ++i) histograms[i] = static_cast<float>(i % 17);
  Floats shiftTable(in, static_cast<size_t>(in.Range(0, 400)));
  const float theta = in.Float();
  const float x = in.Float(), y = in.Float();

  std::string problem = check_descriptor_arrays(
      {histogramCount, params.values.get(), params.count, grid.values.get(), grid.count});
  if (problem.empty() && dense) problem = check_dense_output(params.values.get());
  float shift = 0.0f;
  if (problem.empty()) {
    problem = look_up_shift(shiftTable.values.get(), shiftTable.count, theta, params.values.get(),
                            &shift);
  }
  if (!problem.empty()) {
    if (problem.back() != '\n') std::abort();  // every refusal is one line
    return 0;
  }
  const float* p = params.values.get();
  const double length = std::trunc(p[descriptor_params::kDescriptorLength]);
  const double width = dense ? std::trunc(p[descriptor_params::kLayerWidth]) : 1.0;
  const double height = dense ? std::trunc(p[descriptor_params::kLayerHeight]) : 1.0;
  // a descriptor of no values still costs one call per pixel
  if (length < 0 || std::max(length, 1.0) * width * height > kMostValues) return 0;
  const size_t cells = static_cast<size_t>(length);
  const MessageHook hook = {Quiet, nullptr};
  for (int px = 0; px < static_cast<int>(width); ++px) {
    for (int py = 0; py < static_cast<int>(height); ++py) {
      std::unique_ptr<float[]> descriptor(new float[cells == 0 ? 1 : cells]());
      compute_descriptor(histograms.get(), p, grid.values.get(), dense ? static_cast<float>(px) : x,
                         dense ? static_cast<float>(py) : y, shift, descriptor.get(), hook);
    }
  }
  return 0;
}
