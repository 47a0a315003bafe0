// Compares ExpOfFloats with static_cast<float>(std::exp(double(x))) for every float x of a range
// of bit patterns (default: every float of [-88, 1]) and prints the count of differing bits.
//
//   build/bench/exp_check [first last]      bit patterns as hexadecimal numbers, inclusive
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "float_exp.h"

using namespace vistrel;

namespace {

float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t Bits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Checks the patterns first .. last (inclusive, in increasing order of the pattern).
uint64_t Check(uint32_t first, uint32_t last, uint64_t& checked) {
  constexpr int kBlock = 4096;
  std::vector<float> x(kBlock), out(kBlock);
  uint64_t differing = 0;
  for (uint64_t start = first; start <= last; start += kBlock) {
    const int count = static_cast<int>(std::min<uint64_t>(kBlock, uint64_t{last} - start + 1));
    for (int i = 0; i < count; ++i) x[i] = FromBits(static_cast<uint32_t>(start + i));
    ExpOfFloats(x.data(), out.data(), count);
    for (int i = 0; i < count; ++i) {
      const float expected = static_cast<float>(std::exp(static_cast<double>(x[i])));
      if (Bits(out[i]) != Bits(expected) && !(std::isnan(out[i]) && std::isnan(expected))) {
        if (differing < 10) {
          std::printf("x = %a: %a instead of %a\n", x[i], out[i], expected);
        }
        ++differing;
      }
    }
    checked += count;
  }
  return differing;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t checked = 0, differing = 0;
  if (argc == 3) {
    differing = Check(static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 16)),
                      static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 16)), checked);
  } else {
    // [-88, -0] (sign bit set, patterns grow with the magnitude) and [0, 1]
    differing = Check(Bits(-0.0f), Bits(-88.0f), checked) + Check(0, Bits(1.0f), checked);
  }
  std::printf("%s: %llu floats checked, %llu differ\n",
              HaveExpOfFloatsAvx2() ? "four-lane build" : "plain build",
              static_cast<unsigned long long>(checked), static_cast<unsigned long long>(differing));
  return differing == 0 ? 0 : 1;
}
