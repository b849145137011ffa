// The entry point of the MEX file torvane_conv.
#include "gateway/calls.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  torvane_conv_call(nlhs, plhs, nrhs, prhs);
}
