// The host interface of the module: MATLAB's MEX, matrix and GPU headers,
// GNU Octave's MEX header, or the in-process stand-in used by the tests.
// This is the only file that knows which host the module is built for.
#pragma once

#include <mex.h>

#if defined(TORVANE_HOST_OCTAVE)
#include "array/octave_gpu.h"
#else
#include <gpu/mxGPUArray.h>
#endif
