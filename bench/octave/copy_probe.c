/* The host's own share of a torvane call: the same arguments and outputs,
 * no computation.
 *
 *   [Y, ind] = copy_probe(X, szY)        creates single Y and int32 ind of size szY
 *   dX = copy_probe(dY, ind, szX)        creates single dX of size szX
 *
 * Every input but the last is touched through mxGetData (one read per
 * page, so the data the host hands over is really there); the last is the
 * size of the outputs, which are created zero-filled as torvane creates
 * them and returned without being written. */
#include <stddef.h>

#include "mex.h"

static volatile unsigned char sink;

static void touch(const mxArray* a) {
  const unsigned char* bytes = (const unsigned char*)mxGetData(a);
  const size_t n = mxGetNumberOfElements(a) * mxGetElementSize(a);
  unsigned char acc = 0;
  size_t i;
  for (i = 0; i < n; i += 4096) acc ^= bytes[i];
  sink = acc;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const mxClassID classes[2] = {mxSINGLE_CLASS, mxINT32_CLASS};
  mwSize dims[5];
  mwSize ndims, d;
  const double* sz;
  int i;
  if (nrhs < 2 || !mxIsDouble(prhs[nrhs - 1]) || nlhs < 1 || nlhs > 2) {
    mexErrMsgTxt("usage: [Y, ind] = copy_probe(X, szY) or dX = copy_probe(dY, ind, szX)");
  }
  for (i = 0; i < nrhs - 1; ++i) touch(prhs[i]);
  ndims = mxGetNumberOfElements(prhs[nrhs - 1]);
  if (ndims < 1 || ndims > 5) mexErrMsgTxt("copy_probe: the size must have 1 to 5 elements");
  sz = mxGetPr(prhs[nrhs - 1]);
  for (d = 0; d < ndims; ++d) dims[d] = (mwSize)sz[d];
  for (i = 0; i < nlhs; ++i) plhs[i] = mxCreateNumericArray(ndims, dims, classes[i], mxREAL);
}
