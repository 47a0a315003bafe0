// e^x of floats in four double lanes, for processors with AVX2 and FMA (this file alone is compiled
// with -mavx2 -mfma); see float_exp_lanes.h.
#include <immintrin.h>

#include <cmath>

#include "float_exp.h"
#include "float_exp_lanes.h"

namespace vistrel {

void ExpOfFloatsAvx2(const float* x, float* out, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, ExpFourFloats(_mm_loadu_ps(x + i)));
  for (; i < count; ++i) out[i] = static_cast<float>(std::exp(static_cast<double>(x[i])));
}

}  // namespace vistrel
