#pragma once
// The per-pair values of one row of the cue stage's two pair loops (region i against every
// j > i, m pairs), in a plain build and, for processors with AVX2 and FMA, in vector lanes
// (region_cues_avx2.cpp). Both give the same bits: every value is the same float operations,
// and e^x is that of ExpOfFloats.

namespace vistrel {

struct CueRowKernels {
  // out[k] = sqrt(colour[k]) x e^(-(distance[k] / sigma)): the contrast of a pair.
  void (*contrast)(const float* colour, const float* distance, float sigma, float* out, int m);
  // out[k] = e^(-(colour[k] / 3200)) for touching pairs, else e^(float(-colour[k] / 3200 -
  // distance[k] / sigma)) with that exponent formed in double: the smoothing weight of a pair.
  void (*smoothing)(const float* colour, const float* distance, const unsigned char* touching,
                    float sigma, float* out, int m);
};

// The builds this processor can run, the plain one first and the fastest last.
int CueRowKernelCount();
CueRowKernels CueRowKernelsAt(int i);

// The vector build; only for processors with AVX2 and FMA.
CueRowKernels Avx2CueRowKernels();

}  // namespace vistrel
