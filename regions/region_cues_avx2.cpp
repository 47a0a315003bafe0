// The cue stage's row values in vector lanes, for processors with AVX2 (this file alone is
// compiled with -mavx2). Lane by lane the same float and double operations as the plain build;
// square roots of floats are exact in single precision (the same bits as in double, rounded).
#include <immintrin.h>

#include "float_exp_lanes.h"
#include "method_constants.h"
#include "region_cues_rows.h"

namespace vistrel {

namespace {

// The first count of four floats, the rest 0.
__m128 LoadPart(const float* p, int count) {
  alignas(16) float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < count; ++i) lanes[i] = p[i];
  return _mm_load_ps(lanes);
}

void StorePart(float* p, __m128 v, int count) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  for (int i = 0; i < count; ++i) p[i] = lanes[i];
}

__m128 Contrast(__m128 colour, __m128 distance, __m128 sigma) {
  const __m128 argument = _mm_xor_ps(_mm_div_ps(distance, sigma), _mm_set1_ps(-0.0f));
  return _mm_mul_ps(_mm_sqrt_ps(colour), ExpFourFloats(argument));
}

void ContrastRow(const float* colour, const float* distance, float sigma, float* out, int m) {
  const __m128 s = _mm_set1_ps(sigma);
  int k = 0;
  for (; k + 4 <= m; k += 4) {
    _mm_storeu_ps(out + k, Contrast(_mm_loadu_ps(colour + k), _mm_loadu_ps(distance + k), s));
  }
  if (k < m) {
    const int rest = m - k;
    StorePart(out + k, Contrast(LoadPart(colour + k, rest), LoadPart(distance + k, rest), s), rest);
  }
}

// touching: four bytes, 0 or 1
__m128 Smoothing(__m128 colour, __m128 distance, __m128i touching, __m256d sigma) {
  const __m128 scale = _mm_set1_ps(kSmoothingColourScale);
  const __m128 alone = _mm_xor_ps(_mm_div_ps(colour, scale), _mm_set1_ps(-0.0f));
  const __m256d colourTerm =
      _mm256_div_pd(_mm256_xor_pd(_mm256_cvtps_pd(colour), _mm256_set1_pd(-0.0)),
                    _mm256_set1_pd(static_cast<double>(kSmoothingColourScale)));
  const __m256d exponent =
      _mm256_sub_pd(colourTerm, _mm256_div_pd(_mm256_cvtps_pd(distance), sigma));
  const __m128 apart = _mm256_cvtpd_ps(exponent);
  const __m128 touches = _mm_castsi128_ps(_mm_cmpgt_epi32(touching, _mm_setzero_si128()));
  return ExpFourFloats(_mm_blendv_ps(apart, alone, touches));
}

__m128i Touching(const unsigned char* t, int count) {
  alignas(16) int lanes[4] = {0, 0, 0, 0};
  for (int i = 0; i < count; ++i) lanes[i] = t[i];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

void SmoothingRow(const float* colour, const float* distance, const unsigned char* touching,
                  float sigma, float* out, int m) {
  const __m256d s = _mm256_set1_pd(static_cast<double>(sigma));
  int k = 0;
  for (; k + 4 <= m; k += 4) {
    _mm_storeu_ps(out + k, Smoothing(_mm_loadu_ps(colour + k), _mm_loadu_ps(distance + k),
                                     Touching(touching + k, 4), s));
  }
  if (k < m) {
    const int rest = m - k;
    StorePart(out + k,
              Smoothing(LoadPart(colour + k, rest), LoadPart(distance + k, rest),
                        Touching(touching + k, rest), s),
              rest);
  }
}

}  // namespace

CueRowKernels Avx2CueRowKernels() { return {ContrastRow, SmoothingRow}; }

}  // namespace vistrel
