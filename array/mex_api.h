// The host interface of the module: MATLAB's MEX, matrix and GPU headers,
// GNU Octave's MEX header, or the in-process stand-in used by the tests.
// This is the only file that knows which host the module is built for:
// the build puts the host's mex.h on the include path, and defines
// TORVANE_WITHOUT_GPU_ARRAYS for a host that has no gpuArrays (GNU Octave,
// or MATLAB without its GPU interface).
#pragma once

#include <mex.h>

#if defined(TORVANE_WITHOUT_GPU_ARRAYS)
#include "array/no_gpu_arrays.h"
#else
#include <gpu/mxGPUArray.h>
#endif
