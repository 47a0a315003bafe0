#include "float_exp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vistrel {

namespace {

uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

float Library(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

}  // namespace

// Every argument gives the library's bits, on the cue stage's range (every 97th float of [-88, 1],
// then the edges of the four-lane form) and outside it; bench/exp_check covers every float.
TEST(ExpOfFloats, GivesTheLibrarysBitsForEveryArgument) {
  std::vector<float> x;
  for (uint32_t bits = Bits(-0.0f); bits <= Bits(-88.0f); bits += 97) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    x.push_back(f);
  }
  for (uint32_t bits = 0; bits <= Bits(1.0f); bits += 97) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    x.push_back(f);
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (float f : {0.0f, -0.0f, -87.0f, std::nextafter(-87.0f, -inf), -88.5f, -103.9f, -104.0f,
                  -150.0f, -inf, 1e-30f, 0.5f, 88.7f, 89.0f, inf,
                  std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min()}) {
    x.push_back(f);
  }
  std::vector<float> out(x.size());
  ExpOfFloats(x.data(), out.data(), static_cast<int>(x.size()));
  size_t differing = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (Bits(out[i]) != Bits(Library(x[i]))) {
      if (++differing < 5)
        ADD_FAILURE() << "x = " << x[i] << ": " << out[i] << " vs " << Library(x[i]);
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << x.size();
  // NaN stays NaN
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float value;
  ExpOfFloats(&nan, &value, 1);
  EXPECT_TRUE(std::isnan(value));
}

// In place, and for every count (the vector lanes and the remainder).
TEST(ExpOfFloats, WorksInPlaceForAnyCount) {
  for (int count = 0; count <= 9; ++count) {
    std::vector<float> x(count);
    for (int i = 0; i < count; ++i) x[i] = -0.37f * static_cast<float>(i) - 0.01f;
    std::vector<float> expected(count);
    for (int i = 0; i < count; ++i) expected[i] = Library(x[i]);
    ExpOfFloats(x.data(), x.data(), count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(Bits(x[i]), Bits(expected[i])) << count << " " << i;
  }
}

}  // namespace vistrel
