// D = gridhist_dense(histograms, params, grid, shift_table, orientation)
// One histogram-grid descriptor per layer pixel, all at the same orientation (gridhist_dense.m).

#include <algorithm>
#include <cstddef>
#include <string>

#include "descriptor_checks.h"
#include "descriptor_gateway.h"
#include "descriptor_params.h"
#include "descriptor_sampler.h"
#include "mex.h"

using namespace vistrel;
using namespace vistrel::descriptor_params;

using descriptor_gateway::Floats;
using descriptor_gateway::PrintOnConsole;

// Looks up one shift for theta and reuses it for every pixel, so the descriptors differ only in
// the position passed to compute_descriptor.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // argument checks: each failure prints one line and returns with no output assigned
  if (!descriptor_gateway::CheckInputsAndOutput(nlhs, nrhs, prhs)) return;
  if (mxGetNumberOfElements(prhs[4]) < 1) {
    mexPrintf("input 5 (orientation) is empty\n");
    return;
  }
  const float theta = Floats(prhs[4])[0];
  // Written as a negated range so that NaN, which fails both comparisons, is refused too; 0 passes
  // and 360 does not.
  if (!(theta >= 0.0f && theta < 360.0f)) {
    mexPrintf("orientation %f must be [0,360)\n", static_cast<double>(theta));
    return;
  }
  const float* histograms = Floats(prhs[0]);
  const float* params = Floats(prhs[1]);
  const float* grid = Floats(prhs[2]);
  // The first message wins: each later check runs only while problem is empty, so
  // check_dense_output sees params only after CheckLayerArrays has found nothing to report.
  std::string problem = descriptor_gateway::CheckLayerArrays(prhs);
  if (problem.empty()) problem = check_dense_output(params);
  float shift = 0.0f;
  if (problem.empty()) {
    problem = look_up_shift(Floats(prhs[3]), mxGetNumberOfElements(prhs[3]), theta, params, &shift);
  }
  if (!problem.empty()) {
    // Passed through %s so that a percent sign in the message is not read as a format.
    mexPrintf("%s", problem.c_str());
    return;
  }

  // one column per pixel, in MATLAB's linear pixel order (row index fastest)
  const int length = static_cast<int>(params[kDescriptorLength]);
  const int width = static_cast<int>(params[kLayerWidth]);
  const int height = static_cast<int>(params[kLayerHeight]);
  // The cast precedes the product, so width * height is formed in mwSize rather than int.
  const mwSize dims[2] = {static_cast<mwSize>(length), static_cast<mwSize>(width) * height};
  plhs[0] = mxCreateNumericArray(2, dims, mxSINGLE_CLASS, mxREAL);
  float* D = static_cast<float*>(mxGetData(plhs[0]));
  std::fill(D, D + static_cast<std::ptrdiff_t>(length) * width * height, 0.0f);

  const MessageHook console = {PrintOnConsole, nullptr};
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      // With height 10 and length 200, pixel (2, 3) starts at (2 * 10 + 3) * 200 = 4600.
      float* column = D + (static_cast<std::ptrdiff_t>(x) * height + y) * length;
      compute_descriptor(histograms, params, grid, static_cast<float>(x), static_cast<float>(y),
                         shift, column, console);
    }
  }
}
