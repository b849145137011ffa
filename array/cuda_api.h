// The CUDA runtime as the module sees it: the real one when the device
// units are compiled by nvcc, or the host-execution layer that runs the
// same kernels on the CPU. This is the only file that knows which.
#pragma once

#include <cstdint>

#if defined(TORVANE_HOST_EXEC)
#include "cuda_host.h"
#else
#include <cuda_runtime.h>
#endif

namespace torvane {

constexpr unsigned kThreadsPerBlock = 512;

// ceil(n / 512) blocks for n work items, in unsigned 64-bit arithmetic,
// used as the 32-bit grid width.
inline unsigned grid_for(std::uint64_t n) {
  return static_cast<unsigned>((n + kThreadsPerBlock - 1) / kThreadsPerBlock);
}

// One-dimensional launch on the default stream, no dynamic shared memory,
// every parameter passed by value. A configuration the runtime refuses
// (an empty grid, say) skips the kernel; the result is deliberately not
// examined.
template <typename T>
struct same_as {
  using type = T;
};

template <typename... Params>
void launch_1d(void (*kernel)(Params...), std::uint64_t n, typename same_as<Params>::type... params) {
  void* args[] = {static_cast<void*>(&params)...};
  (void)cudaLaunchKernel(kernel, dim3(grid_for(n)), dim3(kThreadsPerBlock), args, 0, nullptr);
}

}  // namespace torvane
