#pragma once
// What the two descriptor gateways share: their first argument checks and console output.
// MATLAB hands the inputs as read-only arrays; only single-precision data is accepted.

#include <string>

#include "descriptor_checks.h"
#include "mex.h"

namespace vistrel {

namespace descriptor_gateway {

inline void PrintOnConsole(const char* text, void*) { mexPrintf("%s", text); }

inline const float* Floats(const mxArray* array) {
  return static_cast<const float*>(mxGetData(array));
}

// Five single inputs and one output; on the first failed check prints its line and returns
// false, so the caller returns with no output assigned.
inline bool CheckInputsAndOutput(int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5) {
    mexPrintf("in nrhs != 5\n");
    return false;
  }
  for (int i = 0; i < 5; ++i) {
    if (mxGetClassID(prhs[i]) != mxSINGLE_CLASS) {
      mexPrintf("input %d must be a single array\n", i + 1);
      return false;
    }
  }
  if (nlhs != 1) {
    mexPrintf("out nlhs != 1\n");
    return false;
  }
  return true;
}

// The size checks of the histograms, params and grid inputs (inputs 1 to 3): the message for the
// first problem, or an empty string.
inline std::string CheckLayerArrays(const mxArray* prhs[]) {
  return check_descriptor_arrays({mxGetNumberOfElements(prhs[0]), Floats(prhs[1]),
                                  mxGetNumberOfElements(prhs[1]), Floats(prhs[2]),
                                  mxGetNumberOfElements(prhs[2])});
}

}  // namespace descriptor_gateway

}  // namespace vistrel
