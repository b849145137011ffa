// Device-compiled unit of the GPU convolution: the parameter record, the
// copy kernels between the volumes and one block of rows of the
// convolution matrix, the bias fill and map sums of the transposed
// convolution, and the host functions that fill the record and launch them.
//
// Row q of a block is output position first + q of the block's first
// instance (positions past P continue in the next instances). Its entry in
// column t = f1 + F1*(f2 + F2*(f3 + F3*c)) holds V(y1*s1 - pL1 + f1*d1,
// y2*s2 - pL2 + f2*d2, y3*s3 - pL3 + f3*d3, c) of the volume's instance, or
// 0 where the window's tap lies in the pad.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "array/cuda_api.h"
#include "conv/conv3d_blas_gpu.h"
#include "support/covering_windows.h"

using Impl = conv3d_blas_gpu::CpyVolConvmatImpl;

// The record crosses to the device as raw bytes; pin its layout.
static_assert(offsetof(Impl, pvol) == 0 && offsetof(Impl, pmat) == 8, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, szX) == 16 && offsetof(Impl, nelX) == 28, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, szF) == 40 && offsetof(Impl, nelF) == 52, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, szY) == 64 && offsetof(Impl, nelY) == 76, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, nfm) == 88 && offsetof(Impl, nwork) == 92, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, stride) == 96 && offsetof(Impl, pad) == 108, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, dilation) == 132 && offsetof(Impl, first) == 144, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, rows) == 148 && offsetof(Impl, pout) == 152, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, pbias) == 160 && offsetof(Impl, pblk) == 168, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, nmaps) == 176 && offsetof(Impl, zlo) == 180, "CpyVolConvmatImpl layout");
static_assert(offsetof(Impl, nz) == 184 && sizeof(Impl) == 192 && alignof(Impl) == 8, "CpyVolConvmatImpl layout");

namespace {

// --- Host side: the only place where 64-bit sizes become the kernels' 32 bits.

// The low 32 bits; check_gpu_limits has refused whatever would not fit.
std::int32_t narrow(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// A 32-bit product that wraps instead of overflowing (undefined for int):
// only products of sizes the limits have bounded are ever used by a kernel.
std::int32_t times(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// The first three sizes and their running products.
void describe_volume(const std::uint64_t* dims, std::int32_t sz[3], std::int32_t nel[3]) {
  for (int d = 0; d < 3; ++d) sz[d] = narrow(dims[d]);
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

// The volume coordinates of tap (f1, f2, f3) of the window at off.
__device__ void offset_to_sub(const Impl& p, const int* off, int f1, int f2, int f3, int* sub) {
  sub[0] = off[0] + f1 * p.dilation[0];
  sub[1] = off[1] + f2 * p.dilation[1];
  sub[2] = off[2] + f3 * p.dilation[2];
}

__device__ bool is_in_range(const Impl& p, const int* sub) {
  return 0 <= sub[0] && sub[0] < p.szX[0] && 0 <= sub[1] && sub[1] < p.szX[1] && 0 <= sub[2] &&
         sub[2] < p.szX[2];
}

// Row q of the block as (instance offset from the block's first, position).
__device__ void block_row(const Impl& p, int q, int& kk, int& pos) {
  const int g = p.first + q;  // below P + rows, far below 2^31
  kk = g / p.nelY[2];
  pos = g % p.nelY[2];
}

// Elements of one instance of the volume, and of the output: instance
// offsets are formed in 64 bits, since a block may reach far into a large
// array.
__device__ long long x_instance(const Impl& p) { return static_cast<long long>(p.nelX[2]) * p.nfm; }
__device__ long long y_instance(const Impl& p) { return static_cast<long long>(p.nelY[2]) * p.nmaps; }

// The thread's work item, or -1 past the launch's work: compared unsigned,
// since the surplus threads of the last block would wrap past 2^31 - 1 as
// ints when the work count comes close to it.
__device__ int work_item(int nwork) {
  const unsigned item = blockIdx.x * blockDim.x + threadIdx.x;
  return item < static_cast<unsigned>(nwork) ? static_cast<int>(item) : -1;
}

// Windows into the block: one work item per block row q and input map c,
// walking the window's taps, f1 innermost. Its cursor starts at row q of
// column c*V and moves one column (rows elements) per window element, so a
// warp's matrix accesses are contiguous. Every entry is written (a gather,
// no conflicts).
__global__ void kernelCpyVolConvmat(Impl p) {
  const int w = work_item(p.nwork);
  if (w < 0) return;
  const int q = w % p.rows;
  const int c = w / p.rows;
  int kk, pos;
  block_row(p, q, kk, pos);
  int off[3];
  get_win_offset3(p, pos, off);
  float* cursor = p.pmat + c * p.nelF[2] * p.rows + q;
  const float* vol = p.pvol + kk * x_instance(p) + c * p.nelX[2];
  for (int f3 = 0; f3 < p.szF[2]; ++f3) {
    for (int f2 = 0; f2 < p.szF[1]; ++f2) {
      for (int f1 = 0; f1 < p.szF[0]; ++f1) {
        int sub[3];
        offset_to_sub(p, off, f1, f2, f3, sub);
        // Formed only inside the volume, where it is below one instance.
        *cursor = is_in_range(p, sub) ? vol[sub[0] + p.nelX[0] * sub[1] + p.nelX[1] * sub[2]] : 0.0f;
        cursor += p.rows;
      }
    }
  }
}

// Outputs between the block (rows x M) and the output array: one work
// item per block row q and map m. Direction 0 writes the output = block +
// B(m), the sum the host forms, or the block alone without a bias;
// direction 1 copies the output array into the block.
template <int direction>
__global__ void kernelCpyBlockOut(Impl p) {
  const int w = work_item(p.nwork);
  if (w < 0) return;
  const int q = w % p.rows;
  const int m = w / p.rows;
  int kk, pos;
  block_row(p, q, kk, pos);
  float* out = p.pout + kk * y_instance(p) + m * p.nelY[2] + pos;
  float* blk = p.pblk + m * p.rows + q;
  if (direction == 0) {
    *out = p.pbias != nullptr ? *blk + p.pbias[m] : *blk;
  } else {
    *blk = *out;
  }
}

template __global__ void kernelCpyBlockOut<0>(Impl);
template __global__ void kernelCpyBlockOut<1>(Impl);

// The block's gradient into the volume, without atomics: one work item per
// element (x1, x2, x3, c) of the planes the block's windows reach, in each
// instance the block touches. The item sums, onto what the volume holds,
// the entries of the windows of the block that have a tap on its element,
// in increasing window order (y1 fastest, then y2, y3). Blocks follow each
// other in that order too, so every element is the sum of its windows'
// entries in increasing window order, however the rows fall into blocks,
// and the same bits on every run.
__global__ void kernelCpyConvmatVol(Impl p) {
  int w = work_item(p.nwork);
  if (w < 0) return;
  const int x1 = w % p.szX[0];
  w /= p.szX[0];
  const int x2 = w % p.szX[1];
  w /= p.szX[1];
  const int x3 = p.zlo + w % p.nz;
  w /= p.nz;
  const int c = w % p.nfm;
  const int kk = w / p.nfm;
  float* element = p.pvol + kk * x_instance(p) + c * p.nelX[2] + x1 + p.nelX[0] * x2 + p.nelX[1] * x3;
  int lo[3], hi[3], step[3];
  covering_taps(x1, p.pad[0], p.szF[0], p.dilation[0], p.stride[0], p.szY[0], lo[0], hi[0], step[0]);
  covering_taps(x2, p.pad[2], p.szF[1], p.dilation[1], p.stride[1], p.szY[1], lo[1], hi[1], step[1]);
  covering_taps(x3, p.pad[4], p.szF[2], p.dilation[2], p.stride[2], p.szY[2], lo[2], hi[2], step[2]);
  // Block row of position 0 of this item's instance; rows outside
  // [0, rows) belong to other blocks.
  const int base = kk * p.nelY[2] - p.first;
  const int column0 = c * p.nelF[2];
  float sum = *element;
  for (int o3 = lo[2]; o3 <= hi[2]; o3 += step[2]) {
    const int f3 = (x3 + p.pad[4] - o3 * p.stride[2]) / p.dilation[2];
    for (int o2 = lo[1]; o2 <= hi[1]; o2 += step[1]) {
      const int f2 = (x2 + p.pad[2] - o2 * p.stride[1]) / p.dilation[1];
      for (int o1 = lo[0]; o1 <= hi[0]; o1 += step[0]) {
        const int q = base + o1 + p.nelY[0] * o2 + p.nelY[1] * o3;
        if (q < 0 || q >= p.rows) continue;
        const int f1 = (x1 + p.pad[0] - o1 * p.stride[0]) / p.dilation[0];
        const int t = column0 + f1 + p.nelF[0] * f2 + p.nelF[1] * f3;
        sum += p.pmat[t * p.rows + q];
      }
    }
  }
  *element = sum;
}

// Every element w of a volume [V C N] set to the bias of its map c: one
// work item per element, all instances in one launch (the volume holds
// fewer than 2^31 elements).
__global__ void kernelSetMapBias(float* vol, const float* bias, int V, int C, int nwork) {
  const int w = work_item(nwork);
  if (w < 0) return;
  vol[w] = bias[w / V % C];
}

// Sums of the maps of a volume [V C N] in chunks of L elements: the
// elements of map c are taken position fastest, then instance, and work
// item (j, c) sums chunk j of them, in that order, into dst[c*J + j], J =
// ceil(V*N / L) chunks a map. With L >= V*N it is the whole map's sum.
__global__ void kernelSumMaps(const float* src, float* dst, int V, int C, int N, int L, int nwork) {
  const int w = work_item(nwork);
  if (w < 0) return;
  const int c = w % C;
  const int j = w / C;
  const long long count = static_cast<long long>(V) * N;
  const long long begin = static_cast<long long>(j) * L;
  const long long end = begin + L < count ? begin + L : count;
  int v = static_cast<int>(begin % V);
  const float* at = src + (begin / V * C + c) * V + v;
  float sum = 0.0f;
  for (long long e = begin; e < end; ++e) {
    sum += *at++;
    if (++v == V) {  // on to the map's next instance
      v = 0;
      at += static_cast<long long>(C - 1) * V;
    }
  }
  const int J = static_cast<int>((count + L - 1) / L);
  dst[c * J + j] = sum;
}

// Elements a chunk of the map sums takes: one thread's run, and few
// enough chunks that their partial sums stay small beside the volume.
constexpr std::uint64_t kMapSumChunk = 1024;

}  // namespace

Impl conv3d_blas_gpu::make_cpy_impl(const conv_sides& s) const {
  Impl r{};
  r.pvol = nullptr;
  r.pmat = convmat.data;
  describe_volume(s.vol, r.szX, r.nelX);
  const std::uint64_t szF[3] = {F.get_size(0), F.get_size(1), F.get_size(2)};
  describe_volume(szF, r.szF, r.nelF);
  describe_volume(s.out, r.szY, r.nelY);
  r.nfm = narrow(s.vol[3]);
  for (int d = 0; d < 3; ++d) {
    r.stride[d] = narrow(stride[d]);
    r.dilation[d] = narrow(dilation[d]);
  }
  for (int j = 0; j < 6; ++j) r.pad[j] = narrow(pad[j]);
  r.pblk = outmat.data;
  r.nmaps = narrow(s.out[3]);
  return r;
}

namespace {

// Points the record at block b of the array a pointer is for; the
// launch's work count is set by the caller.
void point_at(Impl& r, const conv3d_blas_gpu::block& b, float*& pointer, const dev_array_t& a) {
  pointer = get_instance_data(a, b.k0);
  r.first = narrow(b.first);
  r.rows = narrow(b.count);
}

void launch_over(void (*kernel)(Impl), Impl& r, std::uint64_t work) {
  r.nwork = narrow(work);
  torvane::launch_1d(kernel, work, r);
}

}  // namespace

// A work count of 0 (no input maps) is a launch the runtime refuses, and
// is skipped; launch results are not examined.
void conv3d_blas_gpu::cpy_vol_to_convmat(Impl& impl, const block& b, const dev_array_t& vol) {
  point_at(impl, b, impl.pvol, vol);
  launch_over(kernelCpyVolConvmat, impl, b.count * static_cast<std::uint64_t>(impl.nfm));
}

void conv3d_blas_gpu::cpy_block_to_out(Impl& impl, const block& b, const dev_array_t& out, const float* bias) {
  point_at(impl, b, impl.pout, out);
  impl.pbias = bias;
  launch_over(kernelCpyBlockOut<0>, impl, b.count * static_cast<std::uint64_t>(impl.nmaps));
}

void conv3d_blas_gpu::cpy_out_to_block(Impl& impl, const block& b, const dev_array_t& out) {
  point_at(impl, b, impl.pout, out);
  launch_over(kernelCpyBlockOut<1>, impl, b.count * static_cast<std::uint64_t>(impl.nmaps));
}

// Only the planes (dim 3) that the block's windows reach: a block within
// one instance spans a few planes of output positions, so the gathers of
// all its blocks together walk each element about once.
void conv3d_blas_gpu::cpy_convmat_to_vol(Impl& impl, const block& b, const dev_array_t& vol) {
  point_at(impl, b, impl.pvol, vol);
  const auto P = static_cast<std::int64_t>(impl.nelY[2]);
  const auto first = static_cast<std::int64_t>(b.first);
  const auto last = first + static_cast<std::int64_t>(b.count) - 1;
  const std::int64_t instances = last / P + 1;
  std::int64_t zlo = 0;
  std::int64_t zhi = impl.szX[2] - 1;
  if (instances == 1) {
    const std::int64_t s3 = impl.stride[2];
    const std::int64_t lo3 = impl.pad[4];
    const std::int64_t extent3 = impl.szF[2] == 0 ? 0 : std::int64_t{impl.dilation[2]} * (impl.szF[2] - 1) + 1;
    zlo = std::max<std::int64_t>(0, first / impl.nelY[1] * s3 - lo3);
    zhi = std::min<std::int64_t>(zhi, last / impl.nelY[1] * s3 - lo3 + extent3 - 1);
  }
  const std::int64_t nz = zhi < zlo ? 0 : zhi - zlo + 1;
  impl.zlo = static_cast<std::int32_t>(zlo);
  impl.nz = static_cast<std::int32_t>(nz);
  const auto work = static_cast<std::uint64_t>(instances * impl.nfm * nz * impl.nelX[1]);
  launch_over(kernelCpyConvmatVol, impl, work);
}

void conv3d_blas_gpu::fill_map_bias(const dev_array_t& vol) const {
  const std::uint64_t n = vol.get_numel();
  torvane::launch_1d(kernelSetMapBias, n, static_cast<float*>(vol.get_data()), static_cast<const float*>(B.get_data()),
                     narrow(get_vol_numel(vol)), narrow(vol.get_size(3)), narrow(n));
}

namespace {

// The chunks of one map of a volume [V C N]: one when a map has at most a
// chunk's elements.
std::uint64_t map_chunks(const dev_array_t& grad) {
  const std::uint64_t count = get_vol_numel(grad) * grad.get_size(4);
  return (count + kMapSumChunk - 1) / kMapSumChunk;
}

void launch_map_sums(const float* src, float* dst, std::uint64_t V, std::uint64_t C, std::uint64_t N, std::uint64_t L,
                     std::uint64_t work) {
  torvane::launch_1d(kernelSumMaps, work, src, dst, narrow(V), narrow(C), narrow(N), narrow(L), narrow(work));
}

}  // namespace

std::uint64_t conv3d_blas_gpu::map_sum_floats(const dev_array_t& grad) {
  const std::uint64_t chunks = map_chunks(grad);
  return chunks > 1 ? chunks * grad.get_size(3) : 0;
}

// The chunks' sums of each map, then, when there are several, their sums
// in chunk order: each map summed the same way on every run, no atomics.
void conv3d_blas_gpu::sum_maps(const dev_array_t& grad, const dev_array_t& sums, float* partials) {
  const std::uint64_t V = get_vol_numel(grad);
  const std::uint64_t C = grad.get_size(3);
  const std::uint64_t N = grad.get_size(4);
  const std::uint64_t J = map_chunks(grad);
  const auto* src = static_cast<const float*>(grad.get_data());
  auto* dst = static_cast<float*>(sums.get_data());
  if (J <= 1) {
    launch_map_sums(src, dst, V, C, N, kMapSumChunk, C * J);
    return;
  }
  launch_map_sums(src, partials, V, C, N, kMapSumChunk, C * J);
  launch_map_sums(partials, dst, J, C, 1, J, C);
}
