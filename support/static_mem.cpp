/*
 * Keeps four process-wide buffers and picks one by device and fill value. Every request goes
 * through one helper, which allocates and fills on growth and otherwise hands back the existing
 * memory.
 */
#include "support/static_mem.h"

#include <algorithm>

#include "support/buf.h"
#include "support/cublas_context.h"
#include "support/static_mem_fill.h"

namespace {

// Constructed at load in this order; they hold nothing until asked.
buf_cpu_t host_zeros;
buf_cpu_t host_ones;
buf_gpu_t device_zeros;
buf_gpu_t device_ones;

using fill_fn = void (*)(float* data, std::uint64_t n);

void fill_host_zeros(float* data, std::uint64_t n) { std::fill_n(data, n, 0.0f); }
void fill_host_ones(float* data, std::uint64_t n) { std::fill_n(data, n, 1.0f); }

float* provide(buf_t& buf, std::uint64_t n, fill_fn fill) {
  if (buf.need_realloc(n)) {
    buf.alloc(n);
    // Reached only when alloc did not throw. A device fill is merely launched here, so the pointer
    // can be returned before the values are written.
    fill(buf.data, n);
  }
  return buf.data;
}

}  // namespace

float* sm_zeros(std::uint64_t n, dev_type dev) {
  return dev == DEV_GPU ? provide(device_zeros, n, fill_device_zeros)
                        : provide(host_zeros, n, fill_host_zeros);
}

float* sm_ones(std::uint64_t n, dev_type dev) {
  return dev == DEV_GPU ? provide(device_ones, n, fill_device_ones)
                        : provide(host_ones, n, fill_host_ones);
}

void sm_release() {
  release_cublas_context();
  device_zeros.free();
  device_ones.free();
  host_zeros.free();
  host_ones.free();
}
