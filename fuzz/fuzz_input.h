#pragma once

// Reads a fuzzer's bytes as the values of one call: numbers in ranges and floats that are
// mostly the values that matter at the edges (0, 1, -1, halves, NaN, infinities, huge ones).
// Once the bytes run out every read gives 0.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vistrel::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Left() const { return size_ - at_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Uint32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return v;
  }
  // A whole number in lo .. hi, from one byte (or four when the range is wider).
  int64_t Range(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    const uint64_t raw = span <= 256 ? Byte() : Uint32();
    return lo + static_cast<int64_t>(raw % span);
  }
  double Double() {
    static const double kEdges[] = {0.0,
                                    1.0,
                                    -1.0,
                                    0.5,
                                    -0.5,
                                    2.0,
                                    3.0,
                                    7.9,
                                    0.999999,
                                    -0.999999,
                                    1e10,
                                    -1e10,
                                    2147483647.0,
                                    2147483648.0,
                                    -2147483649.0,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::denorm_min()};
    const uint8_t kind = Byte();
    if (kind < 128) return static_cast<double>(kind % 16);  // small whole numbers
    if (kind < 224) return kEdges[kind % (sizeof kEdges / sizeof kEdges[0])];
    uint64_t bits = (uint64_t{Uint32()} << 32) | Uint32();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  float Float() {
    const double v = Double();
    // out-of-range doubles become infinities, as a conversion to single would
    if (v > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (v < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace vistrel::fuzz
