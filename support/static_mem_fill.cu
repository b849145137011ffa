// Device-compiled unit of the scratch buffers: the two fill kernels.
#include "support/static_mem_fill.h"

#include "array/cuda_api.h"

template <typename T>
__global__ void kernelSetZero(T* data, unsigned long long n) {
  const unsigned i = blockDim.x * blockIdx.x + threadIdx.x;
  if (i < n) data[i] = T(0);
}

template <typename T>
__global__ void kernelSetOne(T* data, unsigned long long n) {
  const unsigned i = blockDim.x * blockIdx.x + threadIdx.x;
  if (i < n) data[i] = T(1);
}

template __global__ void kernelSetZero<float>(float*, unsigned long long);
template __global__ void kernelSetOne<float>(float*, unsigned long long);

void fill_device_zeros(float* data, std::uint64_t n) {
  torvane::launch_1d(kernelSetZero<float>, n, data, n);
}

void fill_device_ones(float* data, std::uint64_t n) {
  torvane::launch_1d(kernelSetOne<float>, n, data, n);
}
