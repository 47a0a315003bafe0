// The level table of the contrast stretch applied 32 samples at a time, for processors with AVX2
// (this file alone is compiled with -mavx2). A byte shuffle looks up 16 entries, so the table is
// taken as 16 rows of 16: the row of a sample's high four bits answers, every other row gives 0.
#include <immintrin.h>

#include "contrast_stretch.h"

namespace vistrel {

void MapLevelsAvx2(const unsigned char* in, size_t count, const unsigned char* table,
                   unsigned char* out) {
  __m256i rows[16];
  for (int h = 0; h < 16; ++h) {
    rows[h] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * h)));
  }
  const __m256i sixteen = _mm256_set1_epi8(16);
  // level - 16 h lies in 0 .. 15 on row h only; adding 0x70 with saturation keeps those below
  // 0x80 and lifts all others to 0x80 or more, which the shuffle answers with 0
  const __m256i lift = _mm256_set1_epi8(0x70);
  size_t k = 0;
  for (; k + 32 <= count; k += 32) {
    __m256i level = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
    __m256i mapped = _mm256_setzero_si256();
    for (int h = 0; h < 16; ++h) {
      const __m256i index = _mm256_adds_epu8(level, lift);
      mapped = _mm256_or_si256(mapped, _mm256_shuffle_epi8(rows[h], index));
      level = _mm256_sub_epi8(level, sixteen);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), mapped);
  }
  for (; k < count; ++k) out[k] = table[in[k]];
}

}  // namespace vistrel
