// Host execution of CUDA device code. Kernels written for nvcc compile
// as plain C++ against this header and run on the CPU: a launch walks the
// grid block by block and thread by thread, with blockIdx and threadIdx set
// for each call. Device memory is host memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline

struct dim3 {
  unsigned x = 1, y = 1, z = 1;
  constexpr dim3(unsigned vx = 1, unsigned vy = 1, unsigned vz = 1) : x(vx), y(vy), z(vz) {}
};

// The built-in indices of the thread that is running. Kernels run on the
// launching thread, one CUDA thread after another.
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

namespace hostexec {
// Atomic additions made by kernels since the process started: a test
// compares two readings to see whether a pass used any.
inline long long atomic_adds = 0;
// While set, a launch is checked and counted but its kernel does not run,
// so that a test can follow the launches and allocations of a pass over
// arrays too large to compute here.
inline bool skip_kernels = false;
}  // namespace hostexec

// Threads run one after another, so a plain addition is atomic.
inline float atomicAdd(float* address, float value) {
  ++hostexec::atomic_adds;
  const float old = *address;
  *address = old + value;
  return old;
}

namespace hostexec {

// Launch limits of the devices torvane targets (compute capability 3.0 on).
constexpr unsigned kMaxGridX = 2147483647u;
constexpr unsigned kMaxGridYZ = 65535u;
constexpr unsigned kMaxThreadsPerBlock = 1024u;  // also bounds block x and y
constexpr unsigned kMaxBlockZ = 64u;

// Running totals of the process's launches: a test compares a copy taken
// before a call with the totals after it, to see a kernel that was skipped
// or launched with the wrong configuration.
struct launch_log {
  int run = 0;      // launches that ran the kernel
  int refused = 0;  // launches skipped for their configuration
  dim3 last_grid{0, 0, 0};
  dim3 last_block{0, 0, 0};
};
inline launch_log launches;

inline bool refuses(dim3 grid, dim3 block, std::size_t shared_bytes) {
  const bool empty = grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0;
  if (empty) return true;
  const bool grid_too_large = grid.x > kMaxGridX || grid.y > kMaxGridYZ || grid.z > kMaxGridYZ;
  const bool block_too_large =
      block.z > kMaxBlockZ || std::uint64_t{block.x} * block.y * block.z > kMaxThreadsPerBlock;
  // Threads that run one after another cannot share memory, so a launch
  // that asks for some is refused rather than run wrongly.
  return grid_too_large || block_too_large || shared_bytes != 0;
}

template <typename... Params, std::size_t... I>
void call_with(void (*kernel)(Params...), void** args, std::index_sequence<I...>) {
  kernel(*static_cast<std::remove_reference_t<Params>*>(args[I])...);
}

}  // namespace hostexec

// Runs every thread of the grid in turn, block by block, each with its own
// blockIdx and threadIdx, as cudaLaunchKernel would queue it on a device.
// A configuration the runtime would refuse runs nothing.
template <typename... Params>
cudaError_t cudaLaunchKernel(void (*kernel)(Params...), dim3 grid, dim3 block, void** args,
                             std::size_t shared_bytes, cudaStream_t /*stream*/) {
  hostexec::launch_log& log = hostexec::launches;
  if (hostexec::refuses(grid, block, shared_bytes)) {
    ++log.refused;
    return cudaErrorInvalidConfiguration;
  }
  ++log.run;
  log.last_grid = grid;
  log.last_block = block;
  if (hostexec::skip_kernels) return cudaSuccess;
  gridDim = grid;
  blockDim = block;
  for (unsigned bz = 0; bz < grid.z; ++bz)
    for (unsigned by = 0; by < grid.y; ++by)
      for (unsigned bx = 0; bx < grid.x; ++bx) {
        blockIdx = dim3(bx, by, bz);
        for (unsigned tz = 0; tz < block.z; ++tz)
          for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx) {
              threadIdx = dim3(tx, ty, tz);
              hostexec::call_with(kernel, args, std::index_sequence_for<Params...>{});
            }
      }
  return cudaSuccess;
}

// Device memory is host memory; see cuda_host.cpp for failure injection.
cudaError_t cudaMalloc(void** ptr, std::size_t bytes);
cudaError_t cudaFree(void* ptr);
