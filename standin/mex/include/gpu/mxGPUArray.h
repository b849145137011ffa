// In-process stand-in for the MATLAB GPU interface. A "device" array lives
// in host memory; every mxGPUArray handle is counted so that tests can
// prove that all of them were released.
#pragma once

#include "mex.h"

struct mxGPUArray;

enum mxGPUInitialize { MX_GPU_DO_NOT_INITIALIZE = 0, MX_GPU_INITIALIZE_VALUES = 1 };

extern "C" {
int mxIsGPUArray(const mxArray* pa);
const mxGPUArray* mxGPUCreateFromMxArray(const mxArray* pa);
mxGPUArray* mxGPUCreateGPUArray(mwSize ndims, const mwSize* dims, mxClassID cls,
                                mxComplexity complexity, mxGPUInitialize init);
mxArray* mxGPUCreateMxArrayOnGPU(const mxGPUArray* ga);
void mxGPUDestroyGPUArray(const mxGPUArray* ga);
mwSize mxGPUGetNumberOfDimensions(const mxGPUArray* ga);
const mwSize* mxGPUGetDimensions(const mxGPUArray* ga);
mwSize mxGPUGetNumberOfElements(const mxGPUArray* ga);
mxClassID mxGPUGetClassID(const mxGPUArray* ga);
mxComplexity mxGPUGetComplexity(const mxGPUArray* ga);
void* mxGPUGetData(mxGPUArray* ga);
}
