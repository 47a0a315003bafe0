/*
 * Counts the sample levels of all channels together, takes a low and a high bound from the counts,
 * and turns them into a 256-entry table that MapLevels applies. The table is complete before the
 * first output byte is written, which is what lets destination be source. MapLevels chooses the
 * AVX2 or the plain loop at run time.
 */
#include "contrast_stretch.h"

#include <cmath>

namespace vistrel {

void StretchContrast(const cv::Mat& source, cv::Mat& destination) {
  CV_Assert(source.depth() == CV_8U && source.isContinuous());
  if (destination.data != source.data &&
      (destination.rows != source.rows || destination.cols != source.cols ||
       destination.type() != source.type())) {
    destination.create(source.rows, source.cols, source.type());
  }
  // A destination passed in with the right size may still be a view with gaps between rows, while
  // MapLevels writes one flat run.
  CV_Assert(destination.isContinuous());

  // one histogram over every sample of every channel
  const size_t sampleCount = source.total() * source.channels();
  const unsigned char* in = source.ptr<unsigned char>();
  // four part histograms, so runs of one level do not wait on each other's counts
  int parts[4][256] = {{0}};
  size_t i = 0;
  for (; i + 4 <= sampleCount; i += 4) {
    ++parts[0][in[i]];
    ++parts[1][in[i + 1]];
    ++parts[2][in[i + 2]];
    ++parts[3][in[i + 3]];
  }
  for (; i < sampleCount; ++i) ++parts[0][in[i]];
  int histogram[256];
  for (int level = 0; level < 256; ++level) {
    histogram[level] = parts[0][level] + parts[1][level] + parts[2][level] + parts[3][level];
  }

  // clip 0.5 % of the samples at each end
  const int clipped = static_cast<int>(static_cast<double>(sampleCount) * 0.005);
  int low = 0;
  int high = 255;
  // Below 200 samples clipped is 0, so the bounds stay 0 and 255 and the table is the identity.
  if (clipped > 0) {
    int sum = 0;
    for (int level = 0; level < 256 && sum < clipped; ++level) {
      sum += histogram[level];
      low = level;
    }
    sum = 0;
    for (int level = 255; level >= 0 && sum < clipped; --level) {
      sum += histogram[level];
      high = level;
    }
  }

  // with high == low the division gives -inf below low and NaN or +inf from low on
  unsigned char table[256];
  for (int level = 0; level < 256; ++level) {
    // The added 0.5 makes the later truncation round: with bounds 10 and 200, level 48 gives 51.5
    // and so 51.
    float v = static_cast<float>(
        static_cast<double>(level - low) / static_cast<double>(high - low) * 255.0 + 0.5);
    // Negated so that NaN also becomes 255; both clamps must precede the cast to int, which is
    // undefined for NaN and infinities.
    if (!(v < 255.0f)) v = 255.0f;
    if (!(v > 0.0f)) v = 0.0f;
    table[level] = static_cast<unsigned char>(static_cast<int>(v));
  }

  MapLevels(in, sampleCount, table, destination.ptr<unsigned char>());
}

bool HaveMapLevelsAvx2() {
#if defined(VISTREL_AVX2_STRETCH)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void MapLevels(const unsigned char* in, size_t count, const unsigned char* table,
               unsigned char* out) {
  if (HaveMapLevelsAvx2()) {
    MapLevelsAvx2(in, count, table, out);
    return;
  }
  for (size_t k = 0; k < count; ++k) out[k] = table[in[k]];
}

#if !defined(VISTREL_AVX2_STRETCH)
// Keeps the symbol defined in builds without the vector file; MapLevels does not come here, as
// HaveMapLevelsAvx2 is then false.
void MapLevelsAvx2(const unsigned char* in, size_t count, const unsigned char* table,
                   unsigned char* out) {
  for (size_t k = 0; k < count; ++k) out[k] = table[in[k]];
}
#endif

}  // namespace vistrel
