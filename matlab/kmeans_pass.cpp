#include "kmeans_pass.h"

#include <cassert>
#include <cfloat>
#include <cstddef>

namespace vistrel {

double kmeans_pass(const double* X, const double* CX, int d, int n, int K, double* centres,
                   double* counts) {
  assert(n == 0 || K >= 1);
  using Index = std::ptrdiff_t;
  for (Index i = 0; i < static_cast<Index>(d) * K; ++i) centres[i] = 0.0;
  for (int k = 0; k < K; ++k) counts[k] = 0.0;

  // assign each column to its nearest centre and add it to that centre's sum
  double energy = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* x = X + static_cast<Index>(i) * d;
    double best = DBL_MAX;
    int nearest = 0;
    // strict, so ties keep the lower centre and a NaN never replaces the best
    auto consider = [&](double dist, int k) {
      if (dist < best) {
        best = dist;
        nearest = k;
      }
    };
    // four centres at a time: four independent sums, each still in index order
    int k = 0;
    for (; k + 4 <= K; k += 4) {
      const double* c0 = CX + static_cast<Index>(k) * d;
      const double *c1 = c0 + d, *c2 = c1 + d, *c3 = c2 + d;
      double dist0 = 0.0, dist1 = 0.0, dist2 = 0.0, dist3 = 0.0;
      for (int j = 0; j < d; ++j) {
        const double diff0 = x[j] - c0[j], diff1 = x[j] - c1[j];
        const double diff2 = x[j] - c2[j], diff3 = x[j] - c3[j];
        dist0 += diff0 * diff0;
        dist1 += diff1 * diff1;
        dist2 += diff2 * diff2;
        dist3 += diff3 * diff3;
      }
      consider(dist0, k);
      consider(dist1, k + 1);
      consider(dist2, k + 2);
      consider(dist3, k + 3);
    }
    for (; k < K; ++k) {
      const double* c = CX + static_cast<Index>(k) * d;
      double dist = 0.0;
      for (int j = 0; j < d; ++j) {
        const double diff = x[j] - c[j];
        dist += diff * diff;
      }
      consider(dist, k);
    }
    energy += best;
    counts[nearest] += 1.0;
    double* sum = centres + static_cast<Index>(nearest) * d;
    for (int j = 0; j < d; ++j) sum[j] += x[j];
  }

  // sums become means; a centre nobody chose stays all zeros
  for (int k = 0; k < K; ++k) {
    if (counts[k] == 0.0) continue;
    double* c = centres + static_cast<Index>(k) * d;
    for (int j = 0; j < d; ++j) c[j] /= counts[k];
  }
  return energy;
}

}  // namespace vistrel
