/*
 * Gives host and device float buffers the same life cycle. Each alloc checks the size, frees the
 * old block and only then requests the new one, so old and new never coexist and the old contents
 * are lost. If the request itself fails, the buffer is left empty.
 */
#include "support/buf.h"

#include <cstdlib>
#include <limits>
#include <type_traits>

#include "array/cuda_api.h"
#include "support/scratch_malloc.h"
#include "support/sm_ex.h"

static_assert(std::is_trivially_destructible_v<buf_cpu_t> &&
                  std::is_trivially_destructible_v<buf_gpu_t>,
              "static buffers must not be torn down at unload");

namespace {

// Multiplied as std::size_t, since 2^31 - 1 floats take 8589934588 bytes, more than 32 bits hold.
std::size_t bytes_of(std::uint64_t n) { return static_cast<std::size_t>(n) * sizeof(float); }

}  // namespace

bool buf_t::need_realloc(std::uint64_t n) const {
  return data == nullptr || n > static_cast<std::uint64_t>(static_cast<std::int64_t>(count));
}

void buf_t::check_fits(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    throw sm_ex("staticMem: request too large (2^31 elements or more).\n");
  }
}

void buf_cpu_t::alloc(std::uint64_t n) {
  check_fits(n);
  free();
  data = static_cast<float*>(torvane::scratch_malloc(bytes_of(n)));
  if (data == nullptr) throw sm_ex("staticMem: Out of CPU memory.\n");
  count = static_cast<std::int32_t>(n);
}

void buf_cpu_t::free() {
  std::free(data);
  data = nullptr;
  count = 0;
}

void buf_gpu_t::alloc(std::uint64_t n) {
  check_fits(n);
  free();
  void* p = nullptr;
  if (cudaMalloc(&p, bytes_of(n)) != cudaSuccess) throw sm_ex("staticMem: Out of GPU memory.\n");
  data = static_cast<float*>(p);
  count = static_cast<std::int32_t>(n);
}

void buf_gpu_t::free() {
  // A refused cudaFree throws before data and count are reset, so the buffer keeps its block and
  // alloc stops there.
  if (data != nullptr && cudaFree(data) != cudaSuccess) {
    throw sm_ex("staticMem: error when releasing GPU memory.\n");
  }
  data = nullptr;
  count = 0;
}
