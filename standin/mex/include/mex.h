// In-process stand-in for the MATLAB MEX and matrix interfaces.
// Declares only what torvane and its tests use; the implementation in
// ../mex_host.cpp keeps every array in host memory.
#pragma once

#include <cstddef>

using mwSize = std::size_t;
using mwIndex = std::size_t;

enum mxClassID {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
};

enum mxComplexity { mxREAL = 0, mxCOMPLEX };

struct mxArray;

extern "C" {
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

void mexErrMsgTxt(const char* text);
void mexWarnMsgTxt(const char* text);

bool mxIsChar(const mxArray* pa);
bool mxIsDouble(const mxArray* pa);
bool mxIsComplex(const mxArray* pa);
bool mxIsSparse(const mxArray* pa);
mxClassID mxGetClassID(const mxArray* pa);
std::size_t mxGetNumberOfElements(const mxArray* pa);
std::size_t mxGetElementSize(const mxArray* pa);
mwSize mxGetNumberOfDimensions(const mxArray* pa);
const mwSize* mxGetDimensions(const mxArray* pa);
void* mxGetData(const mxArray* pa);
double mxGetScalar(const mxArray* pa);
char* mxArrayToString(const mxArray* pa);

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls,
                              mxComplexity complexity);
// Elements unspecified: for an output that the caller writes entirely.
mxArray* mxCreateUninitNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls,
                                    mxComplexity complexity);
mxArray* mxCreateString(const char* text);
void mxDestroyArray(mxArray* pa);

void* mxCalloc(std::size_t n, std::size_t size);
void* mxMalloc(std::size_t n);
void mxFree(void* ptr);
void mexMakeMemoryPersistent(void* ptr);
int mexAtExit(void (*function)(void));
}
