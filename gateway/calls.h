// One call of each function, whichever entry point the host calls: the
// mexFunction of a MEX file or the DEFUN_DLD of an Octave-native module.
// Each stores its outputs in plhs only after its pass has returned, and
// reports every failure of the module once (report_failure.h).
#pragma once

#include "array/mex_api.h"

void torvane_pool_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void torvane_conv_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void torvane_convt_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
