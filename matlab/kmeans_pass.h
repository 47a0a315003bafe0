// One assignment-and-update pass of k-means, the core of the centroid_pass module.
#pragma once

namespace vistrel {

// X: d x n doubles, CX: d x K doubles, both column-major (one vector per column).
// Writes into caller-owned buffers: centres (d x K, column k the mean of the columns of X
// nearest to centre k, all zeros when none is) and counts (K, columns per centre); both are
// cleared first. Returns the sum over the columns of X of the squared distance to their centre.
// Requires K >= 1 when n > 0. Ties go to the lower centre; NaN distances never win.
double kmeans_pass(const double* X, const double* CX, int d, int n, int K, double* centres,
                   double* counts);

}  // namespace vistrel
