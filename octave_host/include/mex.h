// GNU Octave as the host of torvane's Octave-native modules (.oct): the MEX
// and matrix functions that torvane calls, implemented over Octave's own
// arrays by ../mex_host.cpp. Declares only what torvane uses.
//
// Classes, complexity and sizes are Octave's own (mxtypes.h). The functions
// have C++ linkage, so that they never bind to the C functions of the same
// names in Octave's MEX interface, which Octave exports to every module.
#pragma once

#include <octave/mxtypes.h>

#include <cstddef>

// Never defined: a pointer to one names an argument or an output of the
// running call (mex_host.cpp).
class mxArray;

[[noreturn]] void mexErrMsgTxt(const char* text);
void mexWarnMsgTxt(const char* text);

bool mxIsChar(const mxArray* pa);
bool mxIsDouble(const mxArray* pa);
bool mxIsComplex(const mxArray* pa);
bool mxIsSparse(const mxArray* pa);
mxClassID mxGetClassID(const mxArray* pa);
std::size_t mxGetNumberOfElements(const mxArray* pa);
mwSize mxGetNumberOfDimensions(const mxArray* pa);
const mwSize* mxGetDimensions(const mxArray* pa);
void* mxGetData(const mxArray* pa);
double mxGetScalar(const mxArray* pa);
char* mxArrayToString(const mxArray* pa);

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity);
// Elements unspecified: for an output that the module writes entirely.
mxArray* mxCreateUninitNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity complexity);

void* mxCalloc(std::size_t n, std::size_t size);
void* mxMalloc(std::size_t n);
void mxFree(void* ptr);
// Memory from mxMalloc that outlives the call; the module frees it.
void mexMakeMemoryPersistent(void* ptr);
// The function runs when the module is unloaded.
int mexAtExit(void (*function)());
