// d = gridhist_point(histograms, params, grid, shift_table, point)
// One histogram-grid descriptor at point = [x y orientation], as a row (gridhist_point.m).

#include <algorithm>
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

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // argument checks: each failure prints one line and returns with no output assigned
  if (!descriptor_gateway::CheckInputsAndOutput(nlhs, nrhs, prhs)) return;
  if (mxGetNumberOfElements(prhs[4]) < 3) {
    mexPrintf("input 5 (point) must hold x, y and orientation\n");
    return;
  }
  const float* point = Floats(prhs[4]);
  const float* histograms = Floats(prhs[0]);
  const float* params = Floats(prhs[1]);
  const float* grid = Floats(prhs[2]);
  std::string problem = descriptor_gateway::CheckLayerArrays(prhs);
  float shift = 0.0f;
  if (problem.empty()) {
    problem =
        look_up_shift(Floats(prhs[3]), mxGetNumberOfElements(prhs[3]), point[2], params, &shift);
  }
  if (!problem.empty()) {
    mexPrintf("%s", problem.c_str());
    return;
  }

  const int length = static_cast<int>(params[kDescriptorLength]);
  const mwSize dims[2] = {1, static_cast<mwSize>(length)};
  plhs[0] = mxCreateNumericArray(2, dims, mxSINGLE_CLASS, mxREAL);
  float* d = static_cast<float*>(mxGetData(plhs[0]));
  std::fill(d, d + length, 0.0f);
  compute_descriptor(histograms, params, grid, point[0], point[1], shift, d,
                     {PrintOnConsole, nullptr});
}
