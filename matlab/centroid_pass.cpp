// [CXnew, E] = centroid_pass(X, CX)
// One k-means pass: assign every column of X to its nearest centre in CX and return the means
// of the assigned columns and the sum of squared distances (centroid_pass.m).

#include <climits>
#include <vector>

#include "kmeans_pass.h"
#include "mex.h"

using namespace vistrel;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // argument checks: each raises an error, before anything is allocated
  if (nrhs != 2) mexErrMsgTxt("two input arguments expected.");
  if (nlhs != 2) mexErrMsgTxt("two output arguments expected.");
  const mxArray* X = prhs[0];
  const mxArray* CX = prhs[1];
  if (!mxIsDouble(X) || mxIsComplex(X) || mxGetNumberOfDimensions(X) != 2) {
    mexErrMsgTxt("input 1 (X) must be a real double matrix");
  }
  if (!mxIsDouble(CX) || mxIsComplex(CX) || mxGetNumberOfDimensions(CX) != 2 ||
      mxGetM(CX) != mxGetM(X)) {
    mexErrMsgTxt("input 2 (CX) must be a real double matrix compatible with input 1 (X)");
  }
  // sparse data would not be the dense columns the pass walks through
  if (mxIsSparse(X) || mxIsSparse(CX)) mexErrMsgTxt("inputs 1 (X) and 2 (CX) must be full");
  const double d = static_cast<double>(mxGetM(X));
  const double n = static_cast<double>(mxGetN(X));
  const double K = static_cast<double>(mxGetN(CX));
  if (n > 0 && K == 0) mexErrMsgTxt("input 2 (CX) has no centres for the columns of input 1 (X)");
  if (d > INT_MAX || n > INT_MAX || d * K > INT_MAX) {
    mexErrMsgTxt("inputs 1 (X) and 2 (CX) are too large for 32-bit dimensions");
  }

  const int rows = static_cast<int>(d), columns = static_cast<int>(n),
            centres = static_cast<int>(K);
  plhs[0] = mxCreateDoubleMatrix(rows, centres, mxREAL);
  plhs[1] = mxCreateDoubleScalar(0.0);
  std::vector<double> counts(centres);
  *mxGetPr(plhs[1]) =
      kmeans_pass(mxGetPr(X), mxGetPr(CX), rows, columns, centres, mxGetPr(plhs[0]), counts.data());
}
