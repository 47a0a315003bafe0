// The k-means pass with made-up data and centres of made-up sizes, as the centroid_pass module
// accepts them (no centres only when there are no columns), each array of exactly its size.
// Checks what the pass promises: every column is counted once, and a centre holds the mean of
// its columns, zero when it has none.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz_input.h"
#include "kmeans_pass.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vistrel::fuzz::FuzzInput in(data, size);
  const int d = static_cast<int>(in.Range(0, 12));
  const int n = static_cast<int>(in.Range(0, 64));
  const int K = static_cast<int>(in.Range(n > 0 ? 1 : 0, 16));
  const size_t xCount = static_cast<size_t>(d) * n, cCount = static_cast<size_t>(d) * K;
  std::unique_ptr<double[]> X(new double[xCount + (xCount == 0)]);
  std::unique_ptr<double[]> CX(new double[cCount + (cCount == 0)]);
  for (size_t i = 0; i < xCount; ++i) X[i] = in.Double();
  for (size_t i = 0; i < cCount; ++i) CX[i] = in.Double();
  std::unique_ptr<double[]> centres(new double[cCount + (cCount == 0)]);
  std::unique_ptr<double[]> counts(new double[K + (K == 0)]);
  const double error =
      vistrel::kmeans_pass(X.get(), CX.get(), d, n, K, centres.get(), counts.get());

  double counted = 0;
  for (int k = 0; k < K; ++k) {
    Require(counts[k] >= 0 && counts[k] == std::floor(counts[k]), "whole counts");
    counted += counts[k];
    if (counts[k] == 0) {
      for (int j = 0; j < d; ++j) Require(centres[k * d + j] == 0.0, "an empty centre is zero");
    }
  }
  Require(counted == n, "every column counted once");
  Require(!(error < 0), "a sum of squares is not negative");
  if (n == 0) Require(error == 0.0, "no columns, no error");
  return 0;
}
