#pragma once

namespace vistrel {

// out[i] = e^x[i] for i < count, each evaluated in double precision and rounded to float: the
// bits of static_cast<float>(std::exp(static_cast<double>(x[i]))), for every float x[i]. out may
// be x. Uses four double lanes where the processor has AVX2 and FMA (float_exp_avx2.cpp).
void ExpOfFloats(const float* x, float* out, int count);

// The four-lane build alone; only for processors with AVX2 and FMA (HaveExpOfFloatsAvx2).
void ExpOfFloatsAvx2(const float* x, float* out, int count);
bool HaveExpOfFloatsAvx2();

}  // namespace vistrel
