// Histogram-grid descriptor sampler shared by the gridhist_dense and gridhist_point modules.
#pragma once

namespace vistrel {

// Receives the sampler's console text; the modules point it at mexPrintf, tests record it.
struct MessageHook {
  void (*print)(const char* text, void* context);
  void* context;
};

// Samples one descriptor at origin (x, y) with orientation shift `shift` (in layers).
// histograms: H x W x orientation_count x groups floats, column-major (see the .cpp).
// params: at least 11 floats, read as counts and switches by truncation toward zero.
// grid: grid_point_count x 3 floats, column-major: group (1-based), dx, dy.
// descriptor: caller-owned, descriptor_length floats, passed in zeroed; cells of points
// outside the layers stay zero, then the whole descriptor is normalised in place.
// Nothing is validated here; the modules check sizes before calling. An unknown
// normalisation kind sends "\nunknown normalization\n" to `hook` and leaves the values as
// sampled.
void compute_descriptor(const float* histograms, const float* params, const float* grid, float x,
                        float y, float shift, float* descriptor, MessageHook hook);

}  // namespace vistrel
