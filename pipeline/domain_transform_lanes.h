#pragma once
// The passes of the edge-preserving filter on one channel plane, written once for any vector
// width. Lanes never mix: every lane runs exactly the float operations of the plain recursion,
// in the same order, so every width gives the same bits.
//
// Included by domain_transform.cpp (one lane and SSE2's four) and domain_transform_avx2.cpp
// (AVX2's eight, compiled for AVX2). Everything here has internal linkage, so the builds for
// different processors never share a symbol; domain_transform_kernels.h hands them out.
//

#include <algorithm>
#include <cstddef>

#include "domain_transform_kernels.h"

namespace vistrel {
namespace {

// Columns of the vertical pass per strip on large planes, so both sweeps over a strip stay in
// cache.
constexpr int kStripColumns = 64;

template <class Lanes>
struct PlaneKernels {
  using Vec = typename Lanes::Vec;
  static constexpr int L = Lanes::kLanes;
  static constexpr int kChains = kBlockRows / L;
  static_assert(kBlockRows % L == 0, "a block holds whole vectors");

  // Columns x0 .. x0 + L - 1 of the block's rows (count of them, from rows) into the block
  // layout (column x at x * kBlockRows, lane = row); missing rows become 0.
  static void LoadTile(const float* rows, int cols, int count, int x0, float* block) {
    for (int g = 0; g < kChains; ++g) {
      float* out = block + static_cast<size_t>(x0) * kBlockRows + g * L;
      if ((g + 1) * L <= count) {
        Vec v[L];
        for (int r = 0; r < L; ++r) {
          v[r] = Lanes::Load(rows + static_cast<size_t>(g * L + r) * cols + x0);
        }
        Lanes::Transpose(v);
        for (int k = 0; k < L; ++k) Lanes::Store(out + static_cast<size_t>(k) * kBlockRows, v[k]);
      } else {
        for (int k = 0; k < L; ++k) {
          for (int r = 0; r < L; ++r) {
            const int row = g * L + r;
            out[static_cast<size_t>(k) * kBlockRows + r] =
                row < count ? rows[static_cast<size_t>(row) * cols + x0 + k] : 0.0f;
          }
        }
      }
    }
  }

  // The inverse of LoadTile for the block's first count rows.
  static void StoreTile(const float* block, int cols, int count, int x0, float* rows) {
    for (int g = 0; g < kChains && g * L < count; ++g) {
      const float* in = block + static_cast<size_t>(x0) * kBlockRows + g * L;
      if ((g + 1) * L <= count) {
        Vec v[L];
        for (int k = 0; k < L; ++k) v[k] = Lanes::Load(in + static_cast<size_t>(k) * kBlockRows);
        Lanes::Transpose(v);
        for (int r = 0; r < L; ++r) {
          Lanes::Store(rows + static_cast<size_t>(g * L + r) * cols + x0, v[r]);
        }
      } else {
        for (int k = 0; k < L; ++k) {
          for (int r = 0; g * L + r < count; ++r) {
            rows[static_cast<size_t>(g * L + r) * cols + x0 + k] =
                in[static_cast<size_t>(k) * kBlockRows + r];
          }
        }
      }
    }
  }

  // Single columns past the last whole tile, one float at a time.
  static void LoadColumn(const float* rows, int cols, int count, int x, float* block) {
    for (int r = 0; r < kBlockRows; ++r) {
      block[static_cast<size_t>(x) * kBlockRows + r] =
          r < count ? rows[static_cast<size_t>(r) * cols + x] : 0.0f;
    }
  }
  static void StoreColumn(const float* block, int cols, int count, int x, float* rows) {
    for (int r = 0; r < count; ++r) {
      rows[static_cast<size_t>(r) * cols + x] = block[static_cast<size_t>(x) * kBlockRows + r];
    }
  }

  // One step of a sweep at column x of the block: F(x) += a (prev - F(x)), all rows at once;
  // prev becomes the new F(x).
  static void Step(float* block, const float* weights, int x, int weightColumn, Vec* prev) {
    float* f = block + static_cast<size_t>(x) * kBlockRows;
    const float* w = weights + static_cast<size_t>(weightColumn) * kBlockRows;
    for (int g = 0; g < kChains; ++g) {
      const Vec here = Lanes::Load(f + g * L);
      prev[g] = Lanes::Add(here, Lanes::Mul(Lanes::Load(w + g * L), Lanes::Sub(prev[g], here)));
      Lanes::Store(f + g * L, prev[g]);
    }
  }

  // The horizontal pass over the rows of one block (count rows from rows): left to right,
  // F(x) += V(x) (F(x - 1) - F(x)), while the columns are gathered into the block layout; then
  // right to left, F(x) += V(x + 1) (F(x + 1) - F(x)), while they are put back.
  static void SweepBlock(float* rows, const float* weights, int cols, int count, float* block) {
    const int tiles = cols / L;
    Vec prev[kChains] = {};
    for (int t = 0; t < tiles; ++t) {
      const int x0 = t * L;
      LoadTile(rows, cols, count, x0, block);
      int x = x0;
      if (t == 0) {
        for (int g = 0; g < kChains; ++g) prev[g] = Lanes::Load(block + g * L);
        ++x;
      }
      for (; x < x0 + L; ++x) Step(block, weights, x, x, prev);
    }
    for (int x = tiles * L; x < cols; ++x) {
      LoadColumn(rows, cols, count, x, block);
      if (x == 0) {
        for (int g = 0; g < kChains; ++g) prev[g] = Lanes::Load(block + g * L);
      } else {
        Step(block, weights, x, x, prev);
      }
    }

    // prev holds the last column, which keeps its left-to-right value
    for (int x = cols - 1; x >= tiles * L; --x) {
      if (x < cols - 1) Step(block, weights, x, x + 1, prev);
      StoreColumn(block, cols, count, x, rows);
    }
    for (int t = tiles - 1; t >= 0; --t) {
      const int x0 = t * L;
      for (int x = std::min(x0 + L - 1, cols - 2); x >= x0; --x) {
        Step(block, weights, x, x + 1, prev);
      }
      StoreTile(block, cols, count, x0, rows);
    }
  }

  // The horizontal pass over a plane. scratch: cols x kBlockRows floats.
  static void Horizontal(float* plane, const float* rowWeights, int rows, int cols,
                         float* scratch) {
    for (int r0 = 0, b = 0; r0 < rows; r0 += kBlockRows, ++b) {
      SweepBlock(plane + static_cast<size_t>(r0) * cols,
                 rowWeights + static_cast<size_t>(b) * cols * kBlockRows, cols,
                 std::min(kBlockRows, rows - r0), scratch);
    }
  }

  // here += a (neighbour - here) over n floats.
  static void BlendRow(float* __restrict here, const float* __restrict neighbour,
                       const float* __restrict weights, int n) {
    int i = 0;
    for (; i + L <= n; i += L) {
      const Vec h = Lanes::Load(here + i);
      const Vec d = Lanes::Sub(Lanes::Load(neighbour + i), h);
      Lanes::Store(here + i, Lanes::Add(h, Lanes::Mul(Lanes::Load(weights + i), d)));
    }
    for (; i < n; ++i) here[i] = here[i] + weights[i] * (neighbour[i] - here[i]);
  }

  // Top to bottom, then bottom to top over every column: F(y) += V(y) (F(y - 1) - F(y)), then
  // F(y) += V(y + 1) (F(y + 1) - F(y)). Tall planes go in strips of columns.
  static void Vertical(float* plane, const float* columnWeights, int rows, int cols) {
    const bool fitsCache =
        static_cast<size_t>(rows) * cols * 2 * sizeof(float) <= (size_t{1} << 20);
    const int strip = fitsCache ? cols : std::min(cols, kStripColumns);
    for (int x0 = 0; x0 < cols; x0 += strip) {
      const int n = std::min(strip, cols - x0);
      for (int y = 1; y < rows; ++y) {
        const size_t at = static_cast<size_t>(y) * cols + x0;
        BlendRow(plane + at, plane + at - cols, columnWeights + at, n);
      }
      for (int y = rows - 2; y >= 0; --y) {
        const size_t at = static_cast<size_t>(y) * cols + x0;
        BlendRow(plane + at, plane + at + cols, columnWeights + at + cols, n);
      }
    }
  }

  // The horizontal pass over the rows of one block of the plane.
  static void HorizontalBlock(float* plane, const float* rowWeights, int rows, int cols, int block,
                              float* scratch) {
    const int r0 = block * kBlockRows;
    SweepBlock(plane + static_cast<size_t>(r0) * cols,
               rowWeights + static_cast<size_t>(block) * cols * kBlockRows, cols,
               std::min(kBlockRows, rows - r0), scratch);
  }

  // The top-to-bottom sweep over rows y0 .. y1 - 1 (row 0 is left as it is).
  static void Down(float* plane, const float* columnWeights, int cols, int y0, int y1) {
    for (int y = std::max(y0, 1); y < y1; ++y) {
      const size_t at = static_cast<size_t>(y) * cols;
      BlendRow(plane + at, plane + at - cols, columnWeights + at, cols);
    }
  }

  // The bottom-to-top sweep over rows y1 - 1 down to y0 (the last row is left as it is).
  static void Up(float* plane, const float* columnWeights, int rows, int cols, int y0, int y1) {
    for (int y = std::min(y1, rows - 1) - 1; y >= y0; --y) {
      const size_t at = static_cast<size_t>(y) * cols;
      BlendRow(plane + at, plane + at + cols, columnWeights + at + cols, cols);
    }
  }

  static FilterKernels Kernels() {
    return {Horizontal, Vertical, Square, HorizontalBlock, Down, Up};
  }

  // Squares count weights in place.
  static void Square(float* weights, size_t count) {
    size_t i = 0;
    for (; i + L <= count; i += L) {
      const Vec w = Lanes::Load(weights + i);
      Lanes::Store(weights + i, Lanes::Mul(w, w));
    }
    for (; i < count; ++i) weights[i] = weights[i] * weights[i];
  }
};

// One lane: the plain recursion, for any processor.
struct ScalarLanes {
  static constexpr int kLanes = 1;
  using Vec = float;
  static Vec Load(const float* p) { return *p; }
  static void Store(float* p, Vec v) { *p = v; }
  static Vec Add(Vec a, Vec b) { return a + b; }
  static Vec Sub(Vec a, Vec b) { return a - b; }
  static Vec Mul(Vec a, Vec b) { return a * b; }
  static void Transpose(Vec*) {}
};

}  // namespace
}  // namespace vistrel
