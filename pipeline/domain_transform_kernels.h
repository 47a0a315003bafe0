#pragma once
// The passes of the edge-preserving filter over one channel plane, built for several vector
// widths (domain_transform_lanes.h). Every build gives the same bits; they differ in speed only.
//
// Layouts:
// - plane: rows x cols floats, row after row.
// - row weights (horizontal pass): the rows in blocks of kBlockRows; block b holds, for each
//   column x = 0 .. cols - 1, the weights of its kBlockRows rows side by side (cols x kBlockRows
//   floats); the rows past the last one are padded with 0. RowWeightsSize floats in all.
// - column weights (vertical pass): rows x cols, like the plane.

#include <cstddef>

namespace vistrel {

// Rows swept together by the horizontal pass: each row's recursion is a chain of dependent
// steps, so this many rows side by side keep the processor busy.
constexpr int kBlockRows = 32;

inline size_t RowWeightsSize(int rows, int cols) {
  return static_cast<size_t>((rows + kBlockRows - 1) / kBlockRows) * cols * kBlockRows;
}

struct FilterKernels {
  // Left-to-right then right-to-left pass over every row of the plane, in place; the weight of
  // the step between x - 1 and x is that of (y, x). scratch: cols x kBlockRows floats.
  void (*horizontal)(float* plane, const float* rowWeights, int rows, int cols, float* scratch);
  // Top-to-bottom then bottom-to-top pass over every column, in place; the weight of the step
  // between y - 1 and y is that of (y, x).
  void (*vertical)(float* plane, const float* columnWeights, int rows, int cols);
  // weights[i] = weights[i] * weights[i] for count floats.
  void (*square)(float* weights, size_t count);
  // The same passes a part at a time: the horizontal pass over the rows of one block (block b:
  // rows b x kBlockRows on), the top-to-bottom sweep over rows y0 .. y1 - 1, and the
  // bottom-to-top sweep over rows y1 - 1 down to y0.
  void (*horizontalBlock)(float* plane, const float* rowWeights, int rows, int cols, int block,
                          float* scratch);
  void (*down)(float* plane, const float* columnWeights, int cols, int y0, int y1);
  void (*up)(float* plane, const float* columnWeights, int rows, int cols, int y0, int y1);
};

// The builds this processor can run, the plain one-lane build first and the fastest last.
int FilterKernelCount();
FilterKernels FilterKernelsAt(int i);

// The eight-lane build (domain_transform_avx2.cpp); only for processors with AVX2.
FilterKernels Avx2FilterKernels();

}  // namespace vistrel
