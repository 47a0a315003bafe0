// The cue stage's row values in vector lanes, for processors with AVX2 and FMA (this file alone is
// compiled with -mavx2 -mfma, for the exponential; -ffp-contract=off keeps every other operation
// unfused). Lane by lane the same float and double operations as the plain build;
// square roots of floats are exact in single precision (the same bits as in double, rounded).
#include <immintrin.h>

#include <cmath>
#include <cstring>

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

// A division by a power of two is a multiplication by its reciprocal, bit for bit (both round
// the same exact value), and the multiplication keeps the divider free for the other lanes.
bool IsPowerOfTwo(double v) {
  int exponent = 0;
  return std::frexp(v, &exponent) == 0.5 && exponent > -60 && exponent < 60;
}

// e^x of eight floats, four at a time.
__m256 ExpEightFloats(__m256 x) {
  const __m128 low = ExpFourFloats(_mm256_castps256_ps128(x));
  const __m128 high = ExpFourFloats(_mm256_extractf128_ps(x, 1));
  return _mm256_set_m128(high, low);
}

// the first count of eight floats, the rest 0
__m256 LoadPart8(const float* p, int count) {
  alignas(32) float lanes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < count; ++i) lanes[i] = p[i];
  return _mm256_load_ps(lanes);
}

void StorePart8(float* p, __m256 v, int count) {
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, v);
  for (int i = 0; i < count; ++i) p[i] = lanes[i];
}

// distance / sigma, by the reciprocal when sigma is a power of two
struct SpatialDivisor {
  bool byReciprocal;
  __m256 sigma, reciprocal;
  __m256d sigmaDouble, reciprocalDouble;

  explicit SpatialDivisor(float s)
      : byReciprocal(IsPowerOfTwo(static_cast<double>(s))),
        sigma(_mm256_set1_ps(s)),
        reciprocal(_mm256_set1_ps(1.0f / s)),
        sigmaDouble(_mm256_set1_pd(static_cast<double>(s))),
        reciprocalDouble(_mm256_set1_pd(1.0 / static_cast<double>(s))) {}

  __m256 Floats(__m256 d) const {
    return byReciprocal ? _mm256_mul_ps(d, reciprocal) : _mm256_div_ps(d, sigma);
  }
  __m256d Doubles(__m256d d) const {
    return byReciprocal ? _mm256_mul_pd(d, reciprocalDouble) : _mm256_div_pd(d, sigmaDouble);
  }
};

__m256 Contrast(__m256 colour, __m256 distance, const SpatialDivisor& sigma) {
  const __m256 argument = _mm256_xor_ps(sigma.Floats(distance), _mm256_set1_ps(-0.0f));
  return _mm256_mul_ps(_mm256_sqrt_ps(colour), ExpEightFloats(argument));
}

void ContrastRow(const float* colour, const float* distance, float sigma, float* out, int m) {
  const SpatialDivisor s(sigma);
  int k = 0;
  for (; k + 8 <= m; k += 8) {
    _mm256_storeu_ps(out + k,
                     Contrast(_mm256_loadu_ps(colour + k), _mm256_loadu_ps(distance + k), s));
  }
  if (k < m) {
    const int rest = m - k;
    StorePart8(out + k, Contrast(LoadPart8(colour + k, rest), LoadPart8(distance + k, rest), s),
               rest);
  }
}

// The exponents of four pairs; touching: four bytes, 0 or 1. The float quotient -(colour / 3200)
// of a touching pair is the double quotient rounded to float: a double carries more than twice
// a float's digits plus two, so rounding the double quotient again lands on the float quotient.
__m128 SmoothingExponent(__m128 colour, __m128 distance, __m128i touching,
                         const SpatialDivisor& sigma) {
  const __m256d colourTerm =
      _mm256_div_pd(_mm256_xor_pd(_mm256_cvtps_pd(colour), _mm256_set1_pd(-0.0)),
                    _mm256_set1_pd(static_cast<double>(kSmoothingColourScale)));
  const __m128 alone = _mm256_cvtpd_ps(colourTerm);
  const __m256d exponent = _mm256_sub_pd(colourTerm, sigma.Doubles(_mm256_cvtps_pd(distance)));
  const __m128 apart = _mm256_cvtpd_ps(exponent);
  const __m128 touches = _mm_castsi128_ps(_mm_cmpgt_epi32(touching, _mm_setzero_si128()));
  return _mm_blendv_ps(apart, alone, touches);
}

__m128i Touching(const unsigned char* t, int count) {
  alignas(16) int lanes[4] = {0, 0, 0, 0};
  for (int i = 0; i < count; ++i) lanes[i] = t[i];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

__m128i FourTouching(const unsigned char* t) {
  int bytes;
  std::memcpy(&bytes, t, sizeof bytes);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
}

void SmoothingRow(const float* colour, const float* distance, const unsigned char* touching,
                  float sigma, float* out, int m) {
  const SpatialDivisor s(sigma);
  int k = 0;
  for (; k + 8 <= m; k += 8) {
    const __m128 low = SmoothingExponent(_mm_loadu_ps(colour + k), _mm_loadu_ps(distance + k),
                                         FourTouching(touching + k), s);
    const __m128 high =
        SmoothingExponent(_mm_loadu_ps(colour + k + 4), _mm_loadu_ps(distance + k + 4),
                          FourTouching(touching + k + 4), s);
    _mm256_storeu_ps(out + k, ExpEightFloats(_mm256_set_m128(high, low)));
  }
  for (; k < m; k += 4) {
    const int rest = m - k < 4 ? m - k : 4;
    StorePart(
        out + k,
        ExpFourFloats(SmoothingExponent(LoadPart(colour + k, rest), LoadPart(distance + k, rest),
                                        Touching(touching + k, rest), s)),
        rest);
  }
}

}  // namespace

CueRowKernels Avx2CueRowKernels() { return {ContrastRow, SmoothingRow}; }

}  // namespace vistrel
