// Device-compiled unit of the GPU convolution: the parameter record, the
// two copy kernels between an instance and the convolution matrix, and the
// host functions that fill the record and launch them.
//
// convmat(r, t) of instance k holds X(y1*s1 - pL1 + f1, y2*s2 - pL2 + f2,
// y3*s3 - pL3 + f3, c, k) for r = y1 + Y1*(y2 + Y2*y3) and
// t = f1 + F1*(f2 + F2*(f3 + F3*c)), or 0 where the window lies in the pad.
#include <cstddef>
#include <cstdint>

#include "array/cuda_api.h"
#include "conv/conv3d_blas_gpu.h"

using Impl = conv3d_blas_gpu::CpyVolConvmatImpl;

// The record crosses to the device as raw bytes; pin its layout.
static_assert(offsetof(Impl, pvol) == 0 && offsetof(Impl, pmat) == 8, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, szX) == 16 && offsetof(Impl, nelX) == 28, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, szF) == 40 && offsetof(Impl, nelF) == 52, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, szY) == 64 && offsetof(Impl, nelY) == 76, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, nfm) == 88 && offsetof(Impl, nwork) == 92, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, stride) == 96 && offsetof(Impl, pad) == 108, "CpyVolConvmatImpl layout");
static_assert(sizeof(Impl) == 136 && alignof(Impl) == 8, "CpyVolConvmatImpl layout");

namespace {

// --- Host side: the only place where 64-bit sizes become the kernels' 32 bits.

// The low 32 bits; check_gpu_limits has refused whatever would not fit.
std::int32_t narrow(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// A 32-bit product that wraps instead of overflowing (undefined for int):
// only products of sizes the limits have bounded are ever used by a kernel.
std::int32_t times(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// The first three sizes of a and their running products.
void describe_volume(const dev_array_t& a, std::int32_t sz[3], std::int32_t nel[3]) {
  for (int d = 0; d < 3; ++d) sz[d] = narrow(a.get_size(d));
  nel[0] = sz[0];
  nel[1] = times(nel[0], sz[1]);
  nel[2] = times(nel[1], sz[2]);
}

// --- Device side. All arithmetic is signed 32-bit, every division and
// remainder on non-negative operands.

// (y1, y2, y3) of output position ind.
__device__ void get_subY(const Impl& p, int ind, int* sub) {
  sub[2] = ind / p.nelY[1];
  const int q = ind % p.nelY[1];
  sub[1] = q / p.nelY[0];
  sub[0] = q % p.nelY[0];
}

// The first voxel of the window of output position ind; a component is
// negative where the window starts in the lower pad.
__device__ void get_win_offset3(const Impl& p, int ind, int* off) {
  int y[3];
  get_subY(p, ind, y);
  off[0] = p.stride[0] * y[0] - p.pad[0];
  off[1] = p.stride[1] * y[1] - p.pad[2];
  off[2] = p.stride[2] * y[2] - p.pad[4];
}

__device__ void offset_to_sub(const int* off, int f1, int f2, int f3, int* sub) {
  sub[0] = off[0] + f1;
  sub[1] = off[1] + f2;
  sub[2] = off[2] + f3;
}

__device__ bool is_in_range(const Impl& p, const int* sub) {
  return 0 <= sub[0] && sub[0] < p.szX[0] && 0 <= sub[1] && sub[1] < p.szX[1] && 0 <= sub[2] &&
         sub[2] < p.szX[2];
}

// One work item per output position pos and input map c, walking the whole
// window, f1 innermost. Its cursor starts at row pos of column c*V and
// moves one column (P elements) per window element, so a warp's matrix
// accesses are contiguous. Direction 0 writes every entry (a gather, no
// conflicts); direction 1 adds each entry that lies in the volume into dX
// (a scatter: overlapping windows add to the same element, hence atomics).
template <int direction>
__global__ void kernelCpyVolConvmat(Impl p) {
  // Compared unsigned: the surplus threads of the last block would wrap
  // past 2^31 - 1 as ints when the work count comes close to it.
  const unsigned item = blockIdx.x * blockDim.x + threadIdx.x;
  if (item >= static_cast<unsigned>(p.nwork)) return;
  const int w = static_cast<int>(item);
  const int P = p.nelY[2];
  const int pos = w % P;
  const int c = w / P;
  int off[3];
  get_win_offset3(p, pos, off);
  float* cursor = p.pmat + c * p.nelF[2] * P + pos;
  float* vol = p.pvol + c * p.nelX[2];
  for (int f3 = 0; f3 < p.szF[2]; ++f3) {
    for (int f2 = 0; f2 < p.szF[1]; ++f2) {
      for (int f1 = 0; f1 < p.szF[0]; ++f1) {
        int sub[3];
        offset_to_sub(off, f1, f2, f3, sub);
        if (is_in_range(p, sub)) {
          // Formed only inside the volume, where it is below one instance.
          const int at = sub[0] + p.nelX[0] * sub[1] + p.nelX[1] * sub[2];
          if (direction == 0) {
            *cursor = vol[at];
          } else {
            atomicAdd(vol + at, *cursor);
          }
        } else if (direction == 0) {
          *cursor = 0.0f;
        }
        cursor += P;
      }
    }
  }
}

template __global__ void kernelCpyVolConvmat<0>(Impl);
template __global__ void kernelCpyVolConvmat<1>(Impl);

}  // namespace

Impl conv3d_blas_gpu::make_cpy_impl() const {
  Impl r;
  r.pvol = nullptr;
  r.pmat = convmat.data;
  describe_volume(X, r.szX, r.nelX);
  describe_volume(F, r.szF, r.nelF);
  // The output positions: of Y in the forward pass, of dY in the backward one.
  describe_volume(Y.get_pa() != nullptr ? Y : dY, r.szY, r.nelY);
  r.nfm = narrow(X.get_size(3));
  r.nwork = times(r.nelY[2], r.nfm);
  for (int d = 0; d < 3; ++d) r.stride[d] = narrow(stride[d]);
  for (int j = 0; j < 6; ++j) r.pad[j] = narrow(pad[j]);
  return r;
}

// A work count of 0 (no input maps) is a launch the runtime refuses, and
// is skipped; launch results are not examined.
void conv3d_blas_gpu::cpy_vol_to_convmat(Impl& impl, const dev_array_t& vol, std::uint64_t k) {
  impl.pvol = get_instance_data(vol, k);
  torvane::launch_1d(kernelCpyVolConvmat<0>, static_cast<std::uint64_t>(impl.nwork), impl);
}

void conv3d_blas_gpu::cpy_convmat_to_vol(Impl& impl, const dev_array_t& vol, std::uint64_t k) {
  impl.pvol = get_instance_data(vol, k);
  torvane::launch_1d(kernelCpyVolConvmat<1>, static_cast<std::uint64_t>(impl.nwork), impl);
}
