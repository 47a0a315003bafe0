/*
 * Picks the exponential routine at run time: four lanes where the build has them and the processor
 * reports AVX2 and FMA, otherwise a scalar loop.
 */
#include "float_exp.h"

#include <cmath>

namespace vistrel {

bool HaveExpOfFloatsAvx2() {
#if defined(VISTREL_AVX2_EXP)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

void ExpOfFloats(const float* x, float* out, int count) {
#if defined(VISTREL_AVX2_EXP)
  if (HaveExpOfFloatsAvx2()) {
    ExpOfFloatsAvx2(x, out, count);
    return;
  }
#endif
  for (int i = 0; i < count; ++i) {
    out[i] = static_cast<float>(std::exp(static_cast<double>(x[i])));
  }
}

#if !defined(VISTREL_AVX2_EXP)
// This cannot recurse: the call back from ExpOfFloats is compiled out by the same macro.
void ExpOfFloatsAvx2(const float* x, float* out, int count) { ExpOfFloats(x, out, count); }
#endif

}  // namespace vistrel
