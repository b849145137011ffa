// Device-compiled unit of the GPU pooling path: parameter records, kernels
// and the two passes that fill the records and launch the kernels.
#include "pool/maxpool3d_gpu.h"

#include <cstddef>
#include <cstdint>

#include "array/cuda_api.h"
#include "pool/pool_rules.h"
#include "support/covering_windows.h"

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

// The backward record: the three arrays, then the geometry that the check
// of ind and the gather need. dX and dY fold their dims 4 on into slices.
struct bprop_impl {
  float* dx_data;
  std::int32_t dx_count;
  float* dy_data;
  std::int32_t dy_count;
  std::int32_t* ind_data;
  std::int32_t ind_count;
  std::int32_t dx_size[3];
  std::int32_t dy_size[3];
  std::int32_t pool[3];
  std::int32_t stride[3];
  std::int32_t lo[3];  // lower pads
  std::int32_t scatter_only;  // options no forward pass accepts: skip the checks and the gather
  std::int32_t check_apart;   // some window covers no element of dX: a kernel checks every index first
};
static_assert(offsetof(bprop_impl, dy_data) == 16, "bprop_impl layout");
static_assert(offsetof(bprop_impl, ind_data) == 32, "bprop_impl layout");
static_assert(offsetof(bprop_impl, dx_size) == 44, "bprop_impl layout");
static_assert(offsetof(bprop_impl, lo) == 92, "bprop_impl layout");
static_assert(offsetof(bprop_impl, scatter_only) == 104, "bprop_impl layout");
static_assert(offsetof(bprop_impl, check_apart) == 108, "bprop_impl layout");
static_assert(sizeof(bprop_impl) == 112, "bprop_impl layout");

// Set by the checks of a backward pass when some index routes into dX
// from outside its own window; cleared before them.
__device__ int FOREIGN_IND = 0;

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
  for (int d = 0; d < 3; ++d) {
    r.dx_size[d] = narrow(op.dX.get_size(d));
    r.dy_size[d] = narrow(op.dY.get_size(d));
    r.pool[d] = narrow(op.pool[d]);
    r.stride[d] = narrow(op.stride[d]);
    r.lo[d] = narrow(op.pad[2 * d]);
  }
  // The forward pass refuses a pool, stride or pad of 2^31 or more (which
  // the record could not carry) and a zero stride, so no ind of such
  // options comes from it: those take the scatter.
  bool forward_options = true;
  for (int d = 0; d < 3; ++d) {
    forward_options = forward_options && op.pool[d] <= kMaxElements && op.stride[d] <= kMaxElements &&
                      op.stride[d] >= 1 && op.pad[2 * d] <= kMaxElements && op.pad[2 * d + 1] <= kMaxElements;
  }
  r.scatter_only = forward_options ? 0 : 1;
  // The gather checks each window's index from the window's first element
  // inside dX. A window with none (dY larger than the options make it from
  // dX, or with more slices) is left to a check of every index instead.
  bool every_window_in_dx = get_num_slices(op.dY) <= get_num_slices(op.dX);
  for (int d = 0; d < 3 && forward_options; ++d) {
    // The last window starts at (windows - 1) * stride - lower pad.
    const std::uint64_t windows = op.dY.get_size(d);
    const bool starts_inside = windows == 0 || (windows - 1) * op.stride[d] < op.dX.get_size(d) + op.pad[2 * d];
    every_window_in_dx = every_window_in_dx && starts_inside;
  }
  r.check_apart = every_window_in_dx ? 0 : 1;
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

// The thread's work item, or -1 past n. Compared unsigned: the last
// block's surplus threads may lie past 2^31 - 1.
__device__ int work_item(int n) {
  const unsigned item = blockDim.x * blockIdx.x + threadIdx.x;
  return item < static_cast<unsigned>(n) ? static_cast<int>(item) : -1;
}

// Window o along one dimension covers coordinate i: o*s - lo <= i < o*s - lo + p.
// 64-bit: o*s may pass 2^31 for a dY larger than the options would give.
__device__ bool window_covers(int o, int i, int p, int s, int lo) {
  const long long a = static_cast<long long>(o) * s - lo;
  return a <= i && i < a + p;
}

__global__ void kernel_bprop_clear(bprop_impl p) {
  if (work_item(1) == 0) FOREIGN_IND = p.scatter_only;
}

// Does the index of window o (its 0-based dY element t), when it routes
// into dX at all, name an element of its own window, in the same slice?
// The forward pass with the same options only gives such indices; any
// other sets the flag, and the pass falls back to the scatter.
__device__ void check_index(const bprop_impl& p, int t, int o1, int o2, int o3, int k) {
  std::uint32_t at;
  if (!routes_into(p.ind_data[t], static_cast<std::uint32_t>(p.dx_count), at)) return;
  int i1, i2, i3, kx;
  ind2sub(static_cast<int>(at), p.dx_size, i1, i2, i3, kx);
  const bool own = kx == k && window_covers(o1, i1, p.pool[0], p.stride[0], p.lo[0]) &&
                   window_covers(o2, i2, p.pool[1], p.stride[1], p.lo[1]) &&
                   window_covers(o3, i3, p.pool[2], p.stride[2], p.lo[2]);
  if (!own) FOREIGN_IND = 1;
}

// Only where some window covers no element of dX: one thread per element
// of dY checks its index.
__global__ void kernel_bprop_check(bprop_impl p) {
  if (p.scatter_only != 0) return;
  const int t = work_item(p.dy_count);
  if (t < 0) return;
  int o1, o2, o3, k;
  ind2sub(t, p.dy_size, o1, o2, o3, k);
  check_index(p, t, o1, o2, o3, k);
}

// Of the windows [first, last] that cover coordinate i along one
// dimension, those whose first coordinate inside dX is i, as [a, b]: all
// of them at 0 (each starts at or before it), else the one that starts at
// i, if any.
__device__ void starting_windows(int i, int s, int lo, int first, int last, int& a, int& b) {
  a = first;
  b = last;
  if (i == 0) return;
  const long long top = static_cast<long long>(i) + lo;
  const long long o = top / s;
  if (top % s != 0 || o < first || o > last) {
    b = a - 1;
    return;
  }
  a = b = static_cast<int>(o);
}

// One thread per element of dX: the sum of the dY of every window that
// covers it and whose index names it, in increasing window order: the
// order of the host's loop, so the sum has the host's bits and no atomics
// are needed. Only the windows over its own element can name it, so none
// is missed. It writes every element, the zeros too, so that dX needs no
// fill first. It also checks the index of each window whose first element
// inside dX it is: every window's index is checked once, from indices the
// gather reads anyway. A foreign one makes these sums wrong;
// the next two kernels then redo dX.
__global__ void kernel_bprop_gather(bprop_impl p) {
  if (FOREIGN_IND != 0) return;
  const int x = work_item(p.dx_count);
  if (x < 0) return;
  float sum = 0.0f;  // the host's start, +0
  int i1, i2, i3, k;
  ind2sub(x, p.dx_size, i1, i2, i3, k);
  const int y_plane = p.dy_size[0] * p.dy_size[1];
  const int y_volume = y_plane * p.dy_size[2];
  // A slice of dX past the slices of dY has no windows.
  if (y_volume != 0 && k < p.dy_count / y_volume) {
    int lo[3], hi[3];
    covering_windows(i1, p.lo[0], p.pool[0], p.stride[0], p.dy_size[0], lo[0], hi[0]);
    covering_windows(i2, p.lo[1], p.pool[1], p.stride[1], p.dy_size[1], lo[1], hi[1]);
    covering_windows(i3, p.lo[2], p.pool[2], p.stride[2], p.dy_size[2], lo[2], hi[2]);
    const int named = x + 1;
    for (int o3 = lo[2]; o3 <= hi[2]; ++o3) {
      for (int o2 = lo[1]; o2 <= hi[1]; ++o2) {
        const int row = p.dy_size[0] * o2 + y_plane * o3 + y_volume * k;
        for (int o1 = lo[0]; o1 <= hi[0]; ++o1) {
          if (p.ind_data[row + o1] == named) sum += p.dy_data[row + o1];
        }
      }
    }
    // Usually one window, or none, starts here; their indices are in cache.
    int a[3], b[3];
    starting_windows(i1, p.stride[0], p.lo[0], lo[0], hi[0], a[0], b[0]);
    starting_windows(i2, p.stride[1], p.lo[1], lo[1], hi[1], a[1], b[1]);
    starting_windows(i3, p.stride[2], p.lo[2], lo[2], hi[2], a[2], b[2]);
    for (int o3 = a[2]; o3 <= b[2]; ++o3) {
      for (int o2 = a[1]; o2 <= b[1]; ++o2) {
        for (int o1 = a[0]; o1 <= b[0]; ++o1) {
          const int t = o1 + p.dy_size[0] * o2 + y_plane * o3 + y_volume * k;
          if (p.ind_data[t] != named) check_index(p, t, o1, o2, o3, k);
        }
      }
    }
  }
  p.dx_data[x] = sum;
}

// With a foreign index, one thread per element of dX: the zeros that the
// scatter adds into.
__global__ void kernel_bprop_zero(bprop_impl p) {
  if (FOREIGN_IND == 0) return;
  const int x = work_item(p.dx_count);
  if (x >= 0) p.dx_data[x] = 0.0f;
}

// With a foreign index, one thread per element of dY, as before: an index
// outside 1 ... numel(dX) (-42, or one from another call) routes nothing;
// the others add atomically, in an order that may vary from run to run.
__global__ void kernel_bprop(bprop_impl p) {
  if (FOREIGN_IND == 0) return;
  const int t = work_item(p.dy_count);
  if (t < 0) return;
  std::uint32_t at;
  if (routes_into(p.ind_data[t], static_cast<std::uint32_t>(p.dx_count), at)) {
    atomicAdd(p.dx_data + at, p.dy_data[t]);
  }
}

// Queues the clear of the flag, the first kernel of a backward pass, and
// tells whether the runtime took it: without a device that runs kernels,
// none of the pass's kernels would write dX.
bool clear_launched(bprop_impl r) {
  void* args[] = {&r};
  const dim3 one_block(1);
  const dim3 threads(torvane::kThreadsPerBlock);
  return cudaLaunchKernel(kernel_bprop_clear, one_block, threads, args, 0, nullptr) == cudaSuccess;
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
  // The device decides between gather and scatter: the host never waits
  // for the checks, and each kernel returns at once unless the flag asks
  // for it. dX comes unwritten: the gather writes all of it, or the zero
  // kernel does for the scatter. An empty dY launches nothing: its dX was
  // created with zeros.
  if (r.dy_count == 0) {
    torvane::launch_1d(kernel_bprop, 0, r);
    return;
  }
  // Where the runtime takes no kernel at all, the call still returns a dX
  // of zeros, as when dX was created with zeros before the kernels.
  if (!clear_launched(r)) {
    dims5_t dims;
    for (int d = 0; d < 5; ++d) dims[d] = dX.get_size(d);
    dX.set_pa(create_zeros_5d_single(dims, DEV_GPU));
    return;
  }
  const auto dx_threads = static_cast<std::uint64_t>(r.dx_count);
  const auto dy_threads = static_cast<std::uint64_t>(r.dy_count);
  if (r.check_apart != 0) torvane::launch_1d(kernel_bprop_check, dy_threads, r);
  torvane::launch_1d(kernel_bprop_gather, dx_threads, r);
  torvane::launch_1d(kernel_bprop_zero, dx_threads, r);
  torvane::launch_1d(kernel_bprop, dy_threads, r);
}
