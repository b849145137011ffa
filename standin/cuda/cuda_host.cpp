/*
 * Serves device allocations from the C heap and records every live pointer, so that a free is
 * checked against the record before memory is released. The hostexec functions arm faults and read
 * counters in the same shared state.
 */
#include "cuda_host.h"

#include <cstdlib>
#include <set>

#include "cuda_host_faults.h"
#include "fault_countdown.h"

namespace {

struct device_memory {
  std::set<void*> live;
  int malloc_calls = 0;
  std::size_t largest = 0;
  hostexec::fault_countdown malloc_fault;
  hostexec::fault_countdown free_fault;
};

device_memory& memory() {
  static device_memory m;
  return m;
}

}  // namespace

cudaError_t cudaMalloc(void** ptr, std::size_t bytes) {
  device_memory& m = memory();
  ++m.malloc_calls;
  if (m.malloc_fault.fires()) return cudaErrorMemoryAllocation;
  // malloc(0) may return null, which would pass for exhaustion, so an empty request takes one
  // byte; largest still sees 0.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) return cudaErrorMemoryAllocation;
  m.live.insert(p);
  if (bytes > m.largest) m.largest = bytes;
  *ptr = p;
  return cudaSuccess;
}

// As on a device, freeing null succeeds and freeing anything that is not a
// live allocation (twice, or host memory) is an error.
cudaError_t cudaFree(void* ptr) {
  if (ptr == nullptr) return cudaSuccess;
  device_memory& m = memory();
  const auto found = m.live.find(ptr);
  // The order matters: an unknown pointer ends the test before fires() runs, so it does not
  // advance the countdown.
  if (found == m.live.end() || m.free_fault.fires()) return cudaErrorInvalidValue;
  m.live.erase(found);
  std::free(ptr);
  return cudaSuccess;
}

namespace hostexec {

void fail_cuda_malloc(int n) { memory().malloc_fault.arm(n); }
void fail_cuda_free(int n) { memory().free_fault.arm(n); }

void clear_cuda_faults() {
  memory().malloc_fault.arm(0);
  memory().free_fault.arm(0);
}

int live_device_allocations() { return static_cast<int>(memory().live.size()); }
int cuda_malloc_calls() { return memory().malloc_calls; }
std::size_t largest_device_allocation() { return memory().largest; }
void forget_largest_device_allocation() { memory().largest = 0; }

}  // namespace hostexec
