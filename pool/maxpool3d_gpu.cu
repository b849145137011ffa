// Device-compiled unit of the GPU pooling path: parameter records, kernels
// and the two passes that fill the records and launch the kernels.
#include "pool/maxpool3d_gpu.h"

#include <cstddef>
#include <cstdint>

#include "array/cuda_api.h"
#include "pool/pool_rules.h"

namespace {

// Start of every window's running maximum, read by the forward kernel from
// global memory; never written.
__device__ float VERY_NEGATIVE_NUM = kVeryNegative;

// One array as the forward kernel sees it: device data, the five sizes,
// the products of the first two and three sizes, the element count.
struct array_desc {
  float* data;
  std::int32_t size[5];
  std::int32_t plane;
  std::int32_t volume;
  std::int32_t count;
};

struct fprop_impl {
  array_desc x;
  array_desc y;
  std::int32_t* ind_data;
  std::int32_t ind_count;
  std::int32_t pool[3];
  std::int32_t stride[3];
  std::int32_t pad[6];  // lower 1, higher 1, lower 2, higher 2, lower 3, higher 3
};
// The record crosses to the device as raw bytes; pin its layout.
static_assert(sizeof(array_desc) == 40, "array_desc layout");
static_assert(offsetof(fprop_impl, y) == 40, "fprop_impl layout");
static_assert(offsetof(fprop_impl, ind_data) == 80, "fprop_impl layout");
static_assert(offsetof(fprop_impl, ind_count) == 88, "fprop_impl layout");
static_assert(offsetof(fprop_impl, pool) == 92, "fprop_impl layout");
static_assert(offsetof(fprop_impl, pad) == 116, "fprop_impl layout");
static_assert(sizeof(fprop_impl) == 144, "fprop_impl layout");

struct bprop_impl {
  float* dx_data;
  std::int32_t dx_count;
  float* dy_data;
  std::int32_t dy_count;
  std::int32_t* ind_data;
  std::int32_t ind_count;
};
static_assert(offsetof(bprop_impl, dy_data) == 16, "bprop_impl layout");
static_assert(offsetof(bprop_impl, ind_data) == 32, "bprop_impl layout");
static_assert(sizeof(bprop_impl) == 48, "bprop_impl layout");

// --- Host side: the only place where 64-bit sizes become the kernels' 32 bits.

// The low 32 bits of a size, count or parameter. create_Y and the backward
// checks have refused every array of 2^31 or more elements.
std::int32_t narrow(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// A 32-bit product that wraps instead of overflowing: the plane of an empty
// array (fourth or fifth size 0) may exceed the range, and no kernel thread
// reads it then.
std::int32_t times(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

array_desc describe(const dev_array_t& a) {
  array_desc d{};
  d.data = static_cast<float*>(a.get_data());
  for (int i = 0; i < 5; ++i) d.size[i] = narrow(a.get_size(i));
  d.plane = times(d.size[0], d.size[1]);
  d.volume = times(d.plane, d.size[2]);
  d.count = narrow(a.get_numel());
  return d;
}

fprop_impl make_fprop_impl(const maxpool3d& op) {
  fprop_impl r{};
  r.x = describe(op.X);
  r.y = describe(op.Y);
  r.ind_data = static_cast<std::int32_t*>(op.ind.get_data());
  r.ind_count = narrow(op.ind.get_numel());
  for (int d = 0; d < 3; ++d) {
    r.pool[d] = narrow(op.pool[d]);
    r.stride[d] = narrow(op.stride[d]);
  }
  for (int i = 0; i < 6; ++i) r.pad[i] = narrow(op.pad[i]);
  return r;
}

bprop_impl make_bprop_impl(const maxpool3d& op) {
  bprop_impl r{};
  r.dx_data = static_cast<float*>(op.dX.get_data());
  r.dx_count = narrow(op.dX.get_numel());
  r.dy_data = static_cast<float*>(op.dY.get_data());
  r.dy_count = narrow(op.dY.get_numel());
  r.ind_data = static_cast<std::int32_t*>(op.ind.get_data());
  r.ind_count = narrow(op.ind.get_numel());
  return r;
}

// --- Device side.

// Splits a 0-based linear index into the 0-based positions in dims 1-3 and
// the slice number (all further dims folded into one).
__device__ void ind2sub(int ind, const int* sz, int& i1, int& i2, int& i3, int& i4) {
  const int plane = sz[1] * sz[0];
  const int volume = plane * sz[2];
  i4 = ind / volume;
  int r = ind % volume;
  i3 = r / plane;
  r = r % plane;
  i2 = r / sz[0];
  i1 = r % sz[0];
}

// One thread per element of Y. The window is walked as on the host, dim 1
// innermost; a plane or row that lies in the padding is skipped whole,
// which visits exactly the positions a test of every position would.
__global__ void kernel_fprop(fprop_impl p) {
  // Compared unsigned: the last block's surplus threads may lie past 2^31 - 1.
  const unsigned item = blockDim.x * blockIdx.x + threadIdx.x;
  if (item >= static_cast<unsigned>(p.y.count)) return;
  const int t = static_cast<int>(item);
  int o1, o2, o3, k;
  ind2sub(t, p.y.size, o1, o2, o3, k);
  const int a1 = o1 * p.stride[0] - p.pad[0];
  const int a2 = o2 * p.stride[1] - p.pad[2];
  const int a3 = o3 * p.stride[2] - p.pad[4];
  float best = VERY_NEGATIVE_NUM;
  int best_index = kNoChoice;
  for (int q3 = 0; q3 < p.pool[2]; ++q3) {
    const int i3 = a3 + q3;
    if (i3 < 0 || i3 >= p.x.size[2]) continue;
    for (int q2 = 0; q2 < p.pool[1]; ++q2) {
      const int i2 = a2 + q2;
      if (i2 < 0 || i2 >= p.x.size[1]) continue;
      for (int q1 = 0; q1 < p.pool[0]; ++q1) {
        const int i1 = a1 + q1;
        if (i1 < 0 || i1 >= p.x.size[0]) continue;
        const int at = i1 + i2 * p.x.size[0] + i3 * p.x.plane + k * p.x.volume;
        const float v = p.x.data[at];
        if (takes_over(v, best)) {
          best = v;
          best_index = at;
        }
      }
    }
  }
  p.y.data[t] = best;
  p.ind_data[t] = best_index + 1;
}

// One thread per element of dY. ind is not trusted: an index outside
// 1 ... numel(dX) (-42, or one from another call) routes nothing.
__global__ void kernel_bprop(bprop_impl p) {
  const unsigned item = blockDim.x * blockIdx.x + threadIdx.x;
  if (item >= static_cast<unsigned>(p.dy_count)) return;
  const int t = static_cast<int>(item);
  std::uint32_t at;
  if (routes_into(p.ind_data[t], static_cast<std::uint32_t>(p.dx_count), at)) {
    atomicAdd(p.dx_data + at, p.dy_data[t]);
  }
}

}  // namespace

// Both passes queue their kernel on the default stream and return without
// waiting; a launch the runtime refuses (an empty output) is skipped.
void maxpool3d_gpu::fprop() {
  create_Y();
  create_ind();
  const fprop_impl r = make_fprop_impl(*this);
  torvane::launch_1d(kernel_fprop, static_cast<std::uint64_t>(r.y.count), r);
}

void maxpool3d_gpu::bprop() {
  check_dY_ind_dev();
  check_dY_ind_numel();
  create_dX();
  const bprop_impl r = make_bprop_impl(*this);
  torvane::launch_1d(kernel_bprop, static_cast<std::uint64_t>(r.dy_count), r);
}
