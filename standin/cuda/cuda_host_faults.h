// Test side of the host-execution layer's device memory: failure injection
// for cudaMalloc and cudaFree, and counters that show what was allocated.
#pragma once

#include <cstddef>

namespace hostexec {

// The n-th cudaMalloc from now fails with cudaErrorMemoryAllocation and
// allocates nothing. 0 disarms.
void fail_cuda_malloc(int n);
// The n-th cudaFree of a live allocation from now fails with
// cudaErrorInvalidValue and keeps the memory. 0 disarms.
void fail_cuda_free(int n);
// Disarms both.
void clear_cuda_faults();

// Allocations made by cudaMalloc and not freed yet.
int live_device_allocations();
// Calls of cudaMalloc since the process started, failed ones included.
int cuda_malloc_calls();
// Bytes of the largest successful cudaMalloc since the process started or
// since the last forget_largest_device_allocation().
std::size_t largest_device_allocation();
void forget_largest_device_allocation();

}  // namespace hostexec
