#pragma once

#include <opencv2/core.hpp>

namespace vistrel {

// Spreads the levels of an 8-bit image (any channel count, continuous) over 0..255, clipping
// 0.5 % of all samples (channels pooled) at each end; one table maps every channel.
// destination may be source; otherwise it is allocated like source when its size differs.
void StretchContrast(const cv::Mat& source, cv::Mat& destination);

// out[k] = table[in[k]] for count samples; out may be in. The fastest build this processor runs.
void MapLevels(const unsigned char* in, size_t count, const unsigned char* table,
               unsigned char* out);

// The same in 32 lanes, for processors with AVX2 only (contrast_stretch_avx2.cpp); whether this
// build has it and the processor runs it.
bool HaveMapLevelsAvx2();
void MapLevelsAvx2(const unsigned char* in, size_t count, const unsigned char* table,
                   unsigned char* out);

}  // namespace vistrel
