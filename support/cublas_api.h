// cuBLAS as the module sees it: the real v2 interface when the module is
// built with the CUDA toolkit, or the stand-in over the host BLAS that runs
// with the host-execution layer. This is the only file that knows which.
#pragma once

#if defined(TORVANE_HOST_EXEC)
#include "cublas_host.h"
#else
#include <cublas_v2.h>
#endif
