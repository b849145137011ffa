// Marks small functions that both the host loops and the CUDA kernels call,
// so that the two devices share one definition of every rule.
#pragma once

#if defined(__CUDACC__)
#define TORVANE_HD __host__ __device__ __forceinline__
#else
#define TORVANE_HD inline
#endif
