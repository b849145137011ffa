// The entry point of the MEX file torvane_convt.
#include "gateway/calls.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  torvane_convt_call(nlhs, plhs, nrhs, prhs);
}
