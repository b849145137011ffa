// Device-compiled unit of the GPU pooling path: records, kernels, launches.
#include "pool/maxpool3d_gpu.h"

#include <cstddef>
#include <cstdint>

#include "array/cuda_api.h"
#include "pool/pool_rules.h"

namespace {

__device__ float VERY_NEGATIVE_NUM = kVeryNegative;

struct fprop_impl {
  float* x_data;
  std::int32_t x_size[5];
  std::int32_t x_plane;
  std::int32_t x_volume;
  std::int32_t x_count;
  float* y_data;
  std::int32_t y_size[5];
  std::int32_t y_plane;
  std::int32_t y_volume;
  std::int32_t y_count;
  std::int32_t* ind_data;
  std::int32_t ind_count;
  std::int32_t pool[3];
  std::int32_t stride[3];
  std::int32_t pad[6];
};
static_assert(offsetof(fprop_impl, y_data) == 40, "fprop_impl layout");
static_assert(offsetof(fprop_impl, ind_data) == 80, "fprop_impl layout");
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
static_assert(sizeof(bprop_impl) == 48, "bprop_impl layout");

// The one place where the operator's 64-bit sizes and parameters are cut
// to the kernels' 32 bits; create_Y and the backward checks have proven
// that they fit.
std::int32_t narrow(std::uint64_t v) { return static_cast<std::int32_t>(v); }

void describe(const dev_array_t& a, float*& data, std::int32_t (&size)[5], std::int32_t& plane,
              std::int32_t& volume, std::int32_t& count) {
  data = static_cast<float*>(a.get_data());
  for (int d = 0; d < 5; ++d) size[d] = narrow(a.get_size(d));
  plane = size[0] * size[1];
  volume = plane * size[2];
  count = narrow(a.get_numel());
}

fprop_impl make_fprop_impl(const maxpool3d& op) {
  fprop_impl r{};
  describe(op.X, r.x_data, r.x_size, r.x_plane, r.x_volume, r.x_count);
  describe(op.Y, r.y_data, r.y_size, r.y_plane, r.y_volume, r.y_count);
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

// Splits a 0-based linear index into the positions in dims 1-3 and the
// slice number (all further dims folded into one).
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

__global__ void kernel_fprop(fprop_impl p) {
  const int t = static_cast<int>(blockDim.x * blockIdx.x + threadIdx.x);
  if (t >= p.y_count) return;
  int o1, o2, o3, k;
  ind2sub(t, p.y_size, o1, o2, o3, k);
  const int a1 = o1 * p.stride[0] - p.pad[0];
  const int a2 = o2 * p.stride[1] - p.pad[2];
  const int a3 = o3 * p.stride[2] - p.pad[4];
  float best = VERY_NEGATIVE_NUM;
  int best_index = kNoChoice;
  for (int q3 = 0; q3 < p.pool[2]; ++q3) {
    const int i3 = a3 + q3;
    if (i3 < 0 || i3 >= p.x_size[2]) continue;
    for (int q2 = 0; q2 < p.pool[1]; ++q2) {
      const int i2 = a2 + q2;
      if (i2 < 0 || i2 >= p.x_size[1]) continue;
      for (int q1 = 0; q1 < p.pool[0]; ++q1) {
        const int i1 = a1 + q1;
        if (i1 < 0 || i1 >= p.x_size[0]) continue;
        const int at = i1 + i2 * p.x_size[0] + i3 * p.x_plane + k * p.x_volume;
        const float v = p.x_data[at];
        if (takes_over(v, best)) {
          best = v;
          best_index = at;
        }
      }
    }
  }
  p.y_data[t] = best;
  p.ind_data[t] = best_index + 1;
}

__global__ void kernel_bprop(bprop_impl p) {
  const int t = static_cast<int>(blockDim.x * blockIdx.x + threadIdx.x);
  if (t >= p.dy_count) return;
  std::uint32_t at;
  if (routes_into(p.ind_data[t], static_cast<std::uint32_t>(p.dx_count), at)) {
    atomicAdd(p.dx_data + at, p.dy_data[t]);
  }
}

}  // namespace

void maxpool3d_gpu::fprop() {
  create_Y();
  create_ind();
  const fprop_impl r = make_fprop_impl(*this);
  torvane::launch_1d(kernel_fprop, static_cast<std::uint64_t>(r.y_count), r);
}

void maxpool3d_gpu::bprop() {
  check_dY_ind_dev();
  check_dY_ind_numel();
  create_dX();
  const bprop_impl r = make_bprop_impl(*this);
  torvane::launch_1d(kernel_bprop, static_cast<std::uint64_t>(r.dy_count), r);
}
