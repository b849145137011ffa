// Host execution of CUDA device code. Kernels written for nvcc compile
// as plain C++ against this header and run on the CPU: a launch walks the
// grid block by block and thread by thread, with blockIdx and threadIdx set
// for each call. Device memory is host memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline

struct dim3 {
  unsigned x = 1, y = 1, z = 1;
  constexpr dim3(unsigned vx = 1, unsigned vy = 1, unsigned vz = 1) : x(vx), y(vy), z(vz) {}
};

inline thread_local dim3 threadIdx{0, 0, 0};
inline thread_local dim3 blockIdx{0, 0, 0};
inline thread_local dim3 blockDim{1, 1, 1};
inline thread_local dim3 gridDim{1, 1, 1};

enum cudaError_t {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInvalidConfiguration = 9,
};
using cudaStream_t = struct host_stream*;

// Threads run one after another, so a plain addition is atomic.
inline float atomicAdd(float* address, float value) {
  const float old = *address;
  *address = old + value;
  return old;
}

namespace hostexec {

// Limits of a one-dimensional launch on the devices torvane targets.
constexpr unsigned kMaxGridX = 2147483647u;
constexpr unsigned kMaxThreadsPerBlock = 1024u;

template <typename... Params, std::size_t... I>
void call_with(void (*kernel)(Params...), void** args, std::index_sequence<I...>) {
  kernel(*static_cast<std::remove_reference_t<Params>*>(args[I])...);
}

}  // namespace hostexec

template <typename... Params>
cudaError_t cudaLaunchKernel(void (*kernel)(Params...), dim3 grid, dim3 block, void** args,
                             std::size_t shared_bytes, cudaStream_t /*stream*/) {
  const bool refused = grid.x == 0 || grid.y == 0 || grid.z == 0 || grid.x > hostexec::kMaxGridX ||
                       block.x == 0 || block.x * block.y * block.z > hostexec::kMaxThreadsPerBlock ||
                       shared_bytes != 0;
  if (refused) return cudaErrorInvalidConfiguration;
  gridDim = grid;
  blockDim = block;
  for (unsigned b = 0; b < grid.x; ++b) {
    blockIdx = dim3(b, 0, 0);
    for (unsigned t = 0; t < block.x; ++t) {
      threadIdx = dim3(t, 0, 0);
      hostexec::call_with(kernel, args, std::index_sequence_for<Params...>{});
    }
  }
  return cudaSuccess;
}

// Device memory is host memory; see cuda_host.cpp for failure injection.
cudaError_t cudaMalloc(void** ptr, std::size_t bytes);
cudaError_t cudaFree(void* ptr);
