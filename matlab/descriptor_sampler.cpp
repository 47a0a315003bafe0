// Histogram-grid descriptor sampler.
//
// The layers arrive as a MATLAB array and are therefore column-major: with W columns, H rows,
// L = W * H and o orientations per layer group, the value of orientation layer j of layer group
// g (1-based) at column x, row y lies at ((g - 1) * o + j) * L + x * H + y; the row index
// varies fastest. The grid table is column-major too: n groups, then n dx, then n dy.
//
// A descriptor is n cells of o values. Cell i holds what grid point i reads at
// (x + dx, y + dy), either at the floored position or bilinearly from four neighbours, with
// its orientation axis turned by the integer part s of the shift (value j comes from layer
// (j + s) mod o) and, on request, blended with its neighbour by the fraction of the shift.
// The whole descriptor is then normalised by one of three rules.

#include "descriptor_sampler.h"

#include <climits>
#include <cmath>
#include <cstddef>

#include "descriptor_params.h"

namespace vistrel {

using namespace descriptor_params;

namespace {

using Index = std::ptrdiff_t;

// Counts and switches travel as floats and become integers by truncation toward zero.
int Count(float value) { return static_cast<int>(value); }

// False for NaN and for integer parts beyond the int range: such a coordinate rejects the point.
bool FitsInt(double whole) { return whole >= INT_MIN && whole <= INT_MAX; }

struct Layers {
  const float* data;
  Index width, height, orientations, layerSize;
};

// Visits the values of a cell in shifted order, value j reading layer (j + s) mod o: one run
// over layers s .. o - 1, one over the wrapped layers 0 .. s - 1, no modulo per value.
template <typename Op>
void ForShiftedLayers(const Layers& layers, int s, Op op) {
  const int o = static_cast<int>(layers.orientations);
  for (int j = 0; j < o - s; ++j) op(j, (j + s) * layers.layerSize);
  for (int j = o - s; j < o; ++j) op(j, (j + s - o) * layers.layerSize);
}

// Nearest position: the sum is rounded to single precision and floored.
bool SampleNearest(const Layers& layers, Index groupOffset, double px, double py, int s,
                   float* cell) {
  const double fx = std::floor(static_cast<float>(px));
  const double fy = std::floor(static_cast<float>(py));
  if (!FitsInt(fx) || !FitsInt(fy)) return false;
  const Index X = static_cast<Index>(fx), Y = static_cast<Index>(fy);
  if (X < 0 || X >= layers.width || Y < 0 || Y >= layers.height) return false;
  const float* at = layers.data + groupOffset + X * layers.height + Y;
  ForShiftedLayers(layers, s, [&](int j, Index layer) { cell[j] = at[layer]; });
  return true;
}

// Bilinear: the unrounded sum is truncated toward zero, so a coordinate in (-1, 0) keeps base 0
// with a negative fraction and extrapolates. The last column and row never serve as the base.
bool SampleBilinear(const Layers& layers, Index groupOffset, double px, double py, int s,
                    float* cell) {
  const double tx = std::trunc(px), ty = std::trunc(py);
  if (!FitsInt(tx) || !FitsInt(ty)) return false;
  const Index X = static_cast<Index>(tx), Y = static_cast<Index>(ty);
  if (X < 0 || X >= layers.width - 1 || Y < 0 || Y >= layers.height - 1) return false;
  const double ax = px - static_cast<double>(X), ay = py - static_cast<double>(Y);
  const float* at = layers.data + groupOffset + X * layers.height + Y;
  const Index right = layers.height, down = 1;

  // the corners in order (X, Y), (X + 1, Y), (X, Y + 1), (X + 1, Y + 1); each partial sum is
  // stored as a float before the next corner is added. All four corners of a layer are read
  // together, which gives each value the same sums as four passes over the cell.
  const double w00 = (1.0 - ax) * (1.0 - ay), w10 = ax * (1.0 - ay);
  const double w01 = (1.0 - ax) * ay, w11 = ax * ay;
  ForShiftedLayers(layers, s, [&](int j, Index layer) {
    const float* p = at + layer;
    float v = static_cast<float>(w00 * p[0]);
    v = static_cast<float>(v + w10 * p[right]);
    v = static_cast<float>(v + w01 * p[down]);
    v = static_cast<float>(v + w11 * p[right + down]);
    cell[j] = v;
  });
  return true;
}

// c'[j] = (1 - f) c[j] + f c[(j + 1) mod o], all from the values before the step.
void BlendFraction(float f, int o, float* c) {
  if (o <= 0) return;
  const float first = c[0];
  const float keep = 1.0f - f;
  for (int j = 0; j + 1 < o; ++j) c[j] = keep * c[j] + f * c[j + 1];
  c[o - 1] = keep * c[o - 1] + f * first;
}

// An exactly zero run stays as it is, so empty cells never turn into NaN.
void UnitNormalise(float* values, Index count) {
  double sum = 0.0;
  for (Index i = 0; i < count; ++i) sum += static_cast<double>(values[i]) * values[i];
  if (sum == 0.0) return;
  const double norm = std::sqrt(sum);
  for (Index i = 0; i < count; ++i) values[i] = static_cast<float>(values[i] / norm);
}

// Clamping peaks at 0.154 and renormalising keeps single strong gradients from dominating.
void NormaliseClamped(float* values, Index count) {
  const float kClamp = 0.154f;
  for (int pass = 0; pass < 5; ++pass) {
    UnitNormalise(values, count);
    bool clamped = false;
    for (Index i = 0; i < count; ++i) {
      if (values[i] > kClamp) {
        values[i] = kClamp;
        clamped = true;
      }
    }
    if (!clamped) break;
  }
}

}  // namespace

void compute_descriptor(const float* histograms, const float* params, const float* grid, float x,
                        float y, float shift, float* descriptor, MessageHook hook) {
  const Index length = Count(params[kDescriptorLength]);
  const int n = Count(params[kGridPointCount]);
  const int width = Count(params[kLayerWidth]);
  const int height = Count(params[kLayerHeight]);
  const int orientations = Count(params[kOrientationCount]);
  // layers with no pixel (a size of 0 or below) are never read: they take no room, so a group's
  // offset over them stays 0 instead of a product of meaningless sizes
  const bool empty = width <= 0 || height <= 0 || orientations <= 0;
  const Layers layers = {histograms, width, height, orientations,
                         empty ? 0 : static_cast<Index>(width) * height};
  const int spatial = Count(params[kSpatialInterpolation]);
  const int orientation = Count(params[kOrientationInterpolation]);
  const int normalization = Count(params[kNormalization]);
  const int o = static_cast<int>(layers.orientations);

  // sample the cells
  const bool modeKnown = (spatial == 0 || spatial == 1) && (orientation == 0 || orientation == 1);
  if (modeKnown) {
    const int s = static_cast<int>(shift);  // toward zero
    const float f = shift - static_cast<float>(s);
    for (int i = 0; i < n; ++i) {
      const double px = static_cast<double>(x) + grid[n + i];
      const double py = static_cast<double>(y) + grid[2 * static_cast<Index>(n) + i];
      const Index groupOffset = (Count(grid[i]) - 1) * layers.orientations * layers.layerSize;
      float* cell = descriptor + static_cast<Index>(i) * o;
      const bool accepted = spatial == 0 ? SampleNearest(layers, groupOffset, px, py, s, cell)
                                         : SampleBilinear(layers, groupOffset, px, py, s, cell);
      if (accepted && orientation == 1) BlendFraction(f, o, cell);
    }
  }

  // normalise
  switch (normalization) {
    case 0:
      break;
    case 1:
      for (int i = 0; i < n; ++i) UnitNormalise(descriptor + static_cast<Index>(i) * o, o);
      break;
    case 2:
      UnitNormalise(descriptor, length);
      break;
    case 3:
      NormaliseClamped(descriptor, length);
      break;
    default:
      if (hook.print) hook.print("\nunknown normalization\n", hook.context);
      break;
  }
}

}  // namespace vistrel
