// The entry point of the MEX file torvane.
#include "gateway/calls.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  torvane_pool_call(nlhs, plhs, nrhs, prhs);
}
