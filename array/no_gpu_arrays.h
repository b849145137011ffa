// A host without gpuArrays (GNU Octave): no argument is ever one, so the GPU branches
// of the array layer are never taken. The calls below exist so that the
// module compiles unchanged; reaching one is a logic error that the gateway
// reports as an ordinary error.
#pragma once

#include <stdexcept>

struct mxGPUArray;

enum mxGPUInitialize { MX_GPU_DO_NOT_INITIALIZE = 0, MX_GPU_INITIALIZE_VALUES = 1 };

namespace torvane::no_gpu {
[[noreturn]] inline void unsupported() {
  throw std::logic_error("gpuArrays are not available in this build of torvane.");
}
}  // namespace torvane::no_gpu

inline int mxIsGPUArray(const mxArray*) { return 0; }
inline const mxGPUArray* mxGPUCreateFromMxArray(const mxArray*) { torvane::no_gpu::unsupported(); }
inline mxGPUArray* mxGPUCreateGPUArray(mwSize, const mwSize*, mxClassID, mxComplexity, mxGPUInitialize) {
  torvane::no_gpu::unsupported();
}
inline mxArray* mxGPUCreateMxArrayOnGPU(const mxGPUArray*) { torvane::no_gpu::unsupported(); }
inline void mxGPUDestroyGPUArray(const mxGPUArray*) {}
inline mwSize mxGPUGetNumberOfDimensions(const mxGPUArray*) { torvane::no_gpu::unsupported(); }
inline const mwSize* mxGPUGetDimensions(const mxGPUArray*) { torvane::no_gpu::unsupported(); }
inline mwSize mxGPUGetNumberOfElements(const mxGPUArray*) { torvane::no_gpu::unsupported(); }
inline mxClassID mxGPUGetClassID(const mxGPUArray*) { torvane::no_gpu::unsupported(); }
inline mxComplexity mxGPUGetComplexity(const mxGPUArray*) { torvane::no_gpu::unsupported(); }
inline void* mxGPUGetData(mxGPUArray*) { torvane::no_gpu::unsupported(); }
