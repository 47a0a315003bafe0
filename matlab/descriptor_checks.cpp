/*
 * Checks the arguments of the descriptor computation before they are used as sizes and indices.
 * Each check returns an empty string when the input is acceptable and otherwise a message for the
 * caller, ending in a newline. check_descriptor_arrays has to pass first: the other two functions
 * read params and convert its elements to int without testing their number or range again.
 */
#include "descriptor_checks.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "descriptor_params.h"

namespace vistrel {

using namespace descriptor_params;

namespace {

// Text beyond 255 characters is cut off. The arguments are variadic, so their types must match the
// format exactly, which is why callers cast int64_t to long long for %lld.
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Drops the fraction, so 4.9 gives 4. Converting a float outside the int range is undefined, so
// the element must have passed the range test first.
int Count(float value) { return static_cast<int>(value); }

// The params elements that are truncated to int: the counts and the switches.
const int kIntegerParams[] = {kDescriptorLength,
                              kGridPointCount,
                              kLayerWidth,
                              kLayerHeight,
                              kOrientationCount,
                              kSpatialInterpolation,
                              kOrientationInterpolation,
                              kNormalization};
const std::size_t kParamsNeeded = kCount;

}  // namespace

std::string check_descriptor_arrays(const DescriptorArrays& a) {
  // Comes before everything else because the steps below index params.
  if (a.paramsCount < kParamsNeeded) {
    return Format("input 2 (params) holds %zu values, at least %zu needed\n", a.paramsCount,
                  kParamsNeeded);
  }
  for (int k : kIntegerParams) {
    // The comparison is done in double because INT_MAX is not exact as a float and would round up
    // to 2147483648. The negated form also rejects NaN, for which both comparisons are false.
    const double v = std::trunc(static_cast<double>(a.params[k]));
    if (!(v >= INT_MIN && v <= INT_MAX)) {
      return Format("input 2 (params) element %d is %f, not a count within the int range\n", k,
                    static_cast<double>(a.params[k]));
    }
  }

  // Negative point and orientation counts are taken as 0, while length, width and height keep
  // their sign. The values are 64-bit so that a product of two int counts cannot overflow.
  const int64_t length = Count(a.params[kDescriptorLength]);
  const int64_t points =
      Count(a.params[kGridPointCount]) > 0 ? Count(a.params[kGridPointCount]) : 0;
  const int64_t width = Count(a.params[kLayerWidth]);
  const int64_t height = Count(a.params[kLayerHeight]);
  const int64_t orientations =
      Count(a.params[kOrientationCount]) > 0 ? Count(a.params[kOrientationCount]) : 0;
  // The product is never negative, so this also refuses a negative length. A length above the
  // product is accepted.
  if (length < points * orientations) {
    return Format("descriptor_length %lld is below grid_point_count * orientation_count = %lld\n",
                  static_cast<long long>(length), static_cast<long long>(points * orientations));
  }
  // Three values per point, of which the first block of grid_point_count values holds the groups
  // read below.
  if (a.gridCount < static_cast<std::size_t>(3 * points)) {
    return Format("input 3 (grid) holds %zu values, %lld needed for %lld grid points\n",
                  a.gridCount, static_cast<long long>(3 * points), static_cast<long long>(points));
  }

  float largestGroup = 1.0f;
  for (int64_t i = 0; i < points; ++i) {
    const float group = a.grid[i];
    if (!(group >= 1.0f)) {
      return Format("grid point %lld has group %f, groups start at 1\n",
                    static_cast<long long>(i + 1), static_cast<double>(group));
    }
    // the sampler truncates every group to an int, even over layers it never reads
    if (!(std::trunc(static_cast<double>(group)) <= INT_MAX)) {
      return Format("grid point %lld has group %f, not a count within the int range\n",
                    static_cast<long long>(i + 1), static_cast<double>(group));
    }
    // The largest group decides how many histograms are needed; its fraction is dropped later, so
    // 2.7 counts as group 2.
    if (group > largestGroup) largestGroup = group;
  }

  // points outside the layers are never read, so empty layers need no values at all
  if (points > 0 && orientations > 0 && width > 0 && height > 0) {
    // Computed in double because a product of four counts can exceed 64 bits. Group 3 with 8
    // orientations and layers of 10 x 20 needs 4800 values.
    const double needed =
        std::trunc(static_cast<double>(largestGroup)) * orientations * width * height;
    if (static_cast<double>(a.histogramsCount) < needed) {
      return Format(
          "input 1 (histograms) holds %zu values, group %.0f of %lld layers of %lld x %lld "
          "needs %.0f\n",
          a.histogramsCount, std::trunc(static_cast<double>(largestGroup)),
          static_cast<long long>(orientations), static_cast<long long>(height),
          static_cast<long long>(width), needed);
    }
  }
  return std::string();
}

std::string check_dense_output(const float* params) {
  const int64_t length = Count(params[kDescriptorLength]);
  const int64_t width = Count(params[kLayerWidth]);
  const int64_t height = Count(params[kLayerHeight]);
  if (width < 0 || height < 0) {
    return Format("layer_width %lld and layer_height %lld must not be negative\n",
                  static_cast<long long>(width), static_cast<long long>(height));
  }
  // the output keeps 32-bit dimensions and a 32-bit element count
  const double values = static_cast<double>(length) * static_cast<double>(width * height);
  // Both limits are needed: a length of 0 hides any number of columns, and 4000 x 3000 positions
  // fit, but with length 200 they give 2.4 billion values, above INT_MAX.
  if (width * height > INT_MAX || values > INT_MAX) {
    return Format("output of %lld x %lld values is too large\n", static_cast<long long>(length),
                  static_cast<long long>(width * height));
  }
  return std::string();
}

std::string look_up_shift(const float* shiftTable, std::size_t shiftCount, float theta,
                          const float* params, float* shift) {
  const double index = std::trunc(static_cast<double>(theta));
  // theta without its fraction is the zero-based table index: 45.9 reads entry 45 and -0.5 reads
  // entry 0. NaN fails the test. On any error shift is left unwritten.
  if (!(index >= 0.0 && index < static_cast<double>(shiftCount))) {
    return Format("orientation %f has no entry in input 4 (shift_table, %zu values)\n",
                  static_cast<double>(theta), shiftCount);
  }
  const float value = shiftTable[static_cast<std::size_t>(index)];
  // With 8 orientations -0.9 and 8.9 pass, as their whole parts are 0 and 8, while 9.0 is refused.
  // The value is handed back with its fraction.
  const int orientations = Count(params[kOrientationCount]);
  // trunc(value) in 0 .. orientation_count
  if (!(value > -1.0f && static_cast<double>(value) < orientations + 1.0)) {
    return Format("shift %f for orientation %f must have its whole part in 0..%d\n",
                  static_cast<double>(value), static_cast<double>(theta), orientations);
  }
  *shift = value;
  return std::string();
}

}  // namespace vistrel
