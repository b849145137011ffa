#include "conv/conv3d_blas_cpu.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "array/mex_api.h"
#include "conv/conv3d_ex.h"
#include "conv/conv_views.h"
#include "conv/cpy_win.h"
#include "support/blas_api.h"
#include "support/blas_threads.h"
#include "support/cpu_gemm.h"
#include "support/parallel.h"

namespace {

// One block's scratch should stay in the core's cache while its product runs.
constexpr std::uint64_t kBlockBytes = std::uint64_t{1} << 20;
// All the groups' partial sums of dF together stay within this budget; the
// fewer groups it allows, the larger each.
constexpr std::uint64_t kPartialBytes = std::uint64_t{32} << 20;
// A chunk of a fully-connected product should carry at least this many
// floating-point operations, and a chunk of the dF sums this many elements.
constexpr std::uint64_t kWholeVolumeChunkFlops = std::uint64_t{1} << 24;
constexpr std::int64_t kReduceChunk = std::int64_t{1} << 14;
// Every piece of scratch starts on a 64-byte boundary, so that the BLAS sees
// the same alignment whichever thread's scratch holds a block.
constexpr std::uint64_t kAlignFloats = 16;

std::uint64_t round_up(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

// Everything the copies and products of a pass read, taken from the arrays
// on the calling thread: workers never ask the host.
struct conv_geometry {
  std::uint64_t P;  // output positions of one instance
  std::uint64_t K;  // elements of one filter
  std::uint64_t M;  // output maps
  std::uint64_t N;  // instances
  std::uint64_t ydims[3];
  std::uint64_t szX[4];
  std::uint64_t szF[4];
  std::uint64_t stride[3];
  std::int64_t lower[3];
  std::uint64_t x_instance;  // elements of one instance of X or dX
};

conv_geometry geometry_of(const conv3d& op, const dims5_t ydims) {
  conv_geometry g{};
  g.K = op.F.get_size(0) * op.F.get_size(1) * op.F.get_size(2) * op.F.get_size(3);
  g.P = ydims[0] * ydims[1] * ydims[2];
  g.M = ydims[3];
  g.N = ydims[4];
  g.x_instance = 1;
  for (int i = 0; i < 4; ++i) {
    g.szX[i] = op.X.get_size(i);
    g.szF[i] = op.F.get_size(i);
    g.x_instance *= g.szX[i];
  }
  for (int i = 0; i < 3; ++i) {
    g.ydims[i] = ydims[i];
    g.stride[i] = op.stride[i];
    g.lower[i] = static_cast<std::int64_t>(op.pad[2 * i]);
  }
  return g;
}

// Every product dimension and leading dimension is K, M, N or a block's
// row count (at most kBlockBytes / 4): refuse what the BLAS integers cannot
// hold before anything is created.
void check_blas_range(const conv_geometry& g) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<torvane::blas_int>::max());
  if (g.K > kMax || g.M > kMax || g.N > kMax) throw conv3d_ex("blas: matrix dimension too large for the BLAS integer type.\n");
}

// The rows [first, first + count) of the whole matrix fall into runs, one
// per instance they touch; fn(instance, first position, first block row,
// run length) is called for each.
template <typename Fn>
void for_each_instance_run(std::uint64_t P, std::uint64_t first, std::uint64_t count, Fn fn) {
  std::uint64_t row = 0;
  while (row < count) {
    const std::uint64_t g = first + row;
    const std::uint64_t p = g % P;
    const std::uint64_t len = (P - p) < (count - row) ? (P - p) : (count - row);
    fn(g / P, p, row, len);
    row += len;
  }
}

// Direction 0 fills block (count x K) from the rows [first, first + count)
// of the whole matrix over vol (X); direction 1 adds the block into vol (dX).
// The rows are cut into lines, the windows of one (y2, y3) of one instance
// along dimension 1, and the lines are copied in batches.
template <int direction>
void copy_rows(const conv_geometry& g, float* vol, float* block, std::uint64_t first, std::uint64_t count) {
  const mat_view view{block, count, g.K};
  cpy_win win{};
  for (int i = 0; i < 4; ++i) {
    win.szX[i] = g.szX[i];
    win.szF[i] = g.szF[i];
  }
  win.stepX[0] = 1;
  for (int i = 1; i < 4; ++i) win.stepX[i] = win.stepX[i - 1] * win.szX[i - 1];
  win.stride1 = g.stride[0];

  win_line lines[cpy_win::kMaxLines];
  std::uint64_t batch = 0;
  const auto flush = [&] {
    if (direction == 0) {
      win.vol_to_convmat(view, lines, batch);
    } else {
      win.convmat_to_vol(view, lines, batch);
    }
    batch = 0;
  };
  for_each_instance_run(g.P, first, count, [&](std::uint64_t k, std::uint64_t p, std::uint64_t row, std::uint64_t len) {
    for (std::uint64_t done = 0; done < len;) {
      const std::uint64_t q = p + done;
      const std::uint64_t y[3] = {q % g.ydims[0], (q / g.ydims[0]) % g.ydims[1], q / (g.ydims[0] * g.ydims[1])};
      win_line& line = lines[batch];
      line.pvol = vol + k * g.x_instance;
      for (int i = 0; i < 3; ++i) line.beg[i] = static_cast<std::int64_t>(y[i] * g.stride[i]) - g.lower[i];
      line.row = row + done;
      line.n = g.ydims[0] - y[0] < len - done ? g.ydims[0] - y[0] : len - done;
      done += line.n;
      if (++batch == cpy_win::kMaxLines) flush();
    }
  });
  if (batch > 0) flush();
}

// The elements of dX that some rows scatter into, as an interval of
// (instance, spatial position) pairs numbered instance * X1*X2*X3 +
// position: each window touches, in every input map, a spatial box whose
// corners bound its positions. lo > hi: nothing.
struct touched {
  std::int64_t lo = std::numeric_limits<std::int64_t>::max();
  std::int64_t hi = std::numeric_limits<std::int64_t>::min();

  void join(const touched& o) {
    lo = std::min(lo, o.lo);
    hi = std::max(hi, o.hi);
  }
};

touched touched_by_rows(const conv_geometry& g, std::uint64_t first, std::uint64_t count) {
  const auto volume = static_cast<std::int64_t>(g.szX[0] * g.szX[1] * g.szX[2]);
  touched t;
  for (std::uint64_t r = first; r < first + count; ++r) {
    const std::uint64_t q = r % g.P;
    const std::uint64_t y[3] = {q % g.ydims[0], (q / g.ydims[0]) % g.ydims[1], q / (g.ydims[0] * g.ydims[1])};
    std::int64_t lo = static_cast<std::int64_t>(r / g.P) * volume;
    std::int64_t hi = lo;
    std::int64_t step = 1;
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
      const std::int64_t beg = static_cast<std::int64_t>(y[i] * g.stride[i]) - g.lower[i];
      const std::int64_t a = std::max<std::int64_t>(beg, 0);
      const std::int64_t z = std::min(beg + static_cast<std::int64_t>(g.szF[i]) - 1, static_cast<std::int64_t>(g.szX[i]) - 1);
      if (a > z) inside = false;
      lo += a * step;
      hi += z * step;
      step *= static_cast<std::int64_t>(g.szX[i]);
    }
    if (inside) t.join({lo, hi});
  }
  return t;
}

// Groups of consecutive blocks for the backward pass. Each group sums its
// own part of dF and dB, and scatters into dX; the groups of one parity
// run at the same time, so they must touch disjoint elements of dX.
struct group_plan {
  std::uint64_t blocks_per_group;
  std::uint64_t groups;
};

bool parity_disjoint(const touched* blocks, std::uint64_t nblocks, std::uint64_t per_group) {
  const std::uint64_t groups = (nblocks + per_group - 1) / per_group;
  for (std::uint64_t parity = 0; parity < 2; ++parity) {
    std::int64_t reached = std::numeric_limits<std::int64_t>::min();
    bool any = false;
    for (std::uint64_t t = parity; t < groups; t += 2) {
      touched u;
      for (std::uint64_t b = t * per_group; b < std::min(nblocks, (t + 1) * per_group); ++b) u.join(blocks[b]);
      if (u.lo > u.hi) continue;
      if (any && u.lo <= reached) return false;
      reached = u.hi;
      any = true;
    }
  }
  return true;
}

// The fewest blocks per group that the dF budget allows, doubled until
// groups of one parity no longer touch the same dX element (two groups
// always qualify). Depends on the shapes only.
group_plan plan_groups(const touched* blocks, std::uint64_t nblocks, std::uint64_t K, std::uint64_t M) {
  const std::uint64_t partial = std::max<std::uint64_t>(1, K * M * sizeof(float));
  const std::uint64_t max_groups = std::max<std::uint64_t>(1, kPartialBytes / partial);
  std::uint64_t per_group = (nblocks + max_groups - 1) / max_groups;
  if (per_group == 0) per_group = 1;
  while ((nblocks + per_group - 1) / per_group > 2 && !parity_disjoint(blocks, nblocks, per_group)) per_group *= 2;
  return {per_group, (nblocks + per_group - 1) / per_group};
}

// sums[m] += the sum, in double and in order, of the run of len values that
// starts at src + m * ld, for each of M maps. Eight maps are summed side by
// side, so that eight additions are under way at once; each map's sum still
// takes its values one after the other.
void add_run_sums(const float* src, std::uint64_t ld, std::uint64_t len, std::uint64_t M, double* sums) {
  constexpr std::uint64_t kSide = 8;
  for (std::uint64_t m0 = 0; m0 < M; m0 += kSide) {
    const std::uint64_t maps = std::min(kSide, M - m0);
    double run[kSide] = {};
    const float* first = src + m0 * ld;
    if (maps == kSide) {
      for (std::uint64_t i = 0; i < len; ++i) {
        for (std::uint64_t j = 0; j < kSide; ++j) run[j] += first[j * ld + i];
      }
    } else {
      for (std::uint64_t i = 0; i < len; ++i) {
        for (std::uint64_t j = 0; j < maps; ++j) run[j] += first[j * ld + i];
      }
    }
    for (std::uint64_t j = 0; j < maps; ++j) sums[m0 + j] += run[j];
  }
}

// One chunk of a product split into fixed pieces: at least one item, and
// enough of them to carry kWholeVolumeChunkFlops.
std::int64_t items_per_chunk(std::uint64_t flops_per_item, std::uint64_t multiple) {
  const std::uint64_t n = std::max<std::uint64_t>(1, kWholeVolumeChunkFlops / std::max<std::uint64_t>(1, flops_per_item));
  return static_cast<std::int64_t>(round_up(n, multiple));
}

// C = op(A) * op(B) over a band of rows of C, with every leading dimension
// given: the fully-connected products run on parts of their arrays in
// place. Sizes fit the BLAS integers (check_blas_range); a leading
// dimension is at least 1, as the BLAS demands even of an empty matrix.
void gemm_rows(const char* ta, const char* tb, std::uint64_t m, std::uint64_t n, std::uint64_t k, const float* a,
               std::uint64_t lda, const float* b, std::uint64_t ldb, float* c, std::uint64_t ldc) {
  using torvane::blas_int;
  lda = std::max<std::uint64_t>(lda, 1);
  ldb = std::max<std::uint64_t>(ldb, 1);
  ldc = std::max<std::uint64_t>(ldc, 1);
  torvane::sgemm(ta, tb, static_cast<blas_int>(m), static_cast<blas_int>(n), static_cast<blas_int>(k), 1.0f, a,
                 static_cast<blas_int>(lda), b, static_cast<blas_int>(ldb), 0.0f, c, static_cast<blas_int>(ldc));
}

}  // namespace

std::uint64_t conv_block_rows(std::uint64_t K, std::uint64_t M, std::uint64_t total_rows) {
  const std::uint64_t per_row = 4 * (K + M);
  std::uint64_t rows = per_row == 0 ? total_rows : kBlockBytes / per_row;
  if (rows >= 16) rows -= rows % 16;  // whole register tiles for the product
  if (rows == 0) rows = 1;
  return rows < total_rows ? rows : total_rows;
}

float* conv3d_blas_cpu::alloc_scratch(std::uint64_t bytes) {
  free_scratch();
  // Room to start on a 64-byte boundary; never of zero bytes.
  const std::uint64_t n = bytes + kAlignFloats * sizeof(float);
  void* p = mxMalloc(n);
  if (p == nullptr) throw std::bad_alloc();
  scratch_ = p;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t align = kAlignFloats * sizeof(float);
  return reinterpret_cast<float*>((at + align - 1) / align * align);
}

void conv3d_blas_cpu::free_scratch() {
  if (scratch_ != nullptr) mxFree(scratch_);
  scratch_ = nullptr;
}

void conv3d_blas_cpu::fprop() {
  dims5_t ydims;
  output_dims(ydims);
  check_blas_range(geometry_of(*this, ydims));
  create_Y();
  // No output map or no instance: Y is empty, and there is nothing to
  // compute however many positions the padding makes.
  if (ydims[3] == 0 || ydims[4] == 0) return;
  const torvane::blas_single_threaded blas;
  if (is_fully_connected()) {
    fprop_whole_volume();
  } else {
    fprop_blocks();
  }
}

// Each instance of X is one column of a K x N matrix and each instance of
// Y one column of an M x N matrix: Y = F' * X, then the bias. The rows of Y
// (columns of F) are shared out in fixed chunks, each a product that packs
// its own part of F and all of X.
void conv3d_blas_cpu::fprop_whole_volume() {
  const mat_view y = mat_columns_of_dim5(Y);
  const mat_view f = mat_columns_of_dim5(F);
  const mat_view x = mat_columns_of_dim5(X);
  const float* bias = static_cast<const float*>(B.get_data());
  const std::uint64_t K = f.rows, M = y.rows, N = y.cols;
  const auto items = static_cast<std::int64_t>(M);
  const std::int64_t grain = items_per_chunk(2 * K * N, 16);
  torvane::parallel_for(items, grain, torvane::loop_threads(torvane::chunk_count(items, grain)),
                        [&](int, std::int64_t first, std::int64_t last) {
    const auto m0 = static_cast<std::uint64_t>(first);
    const auto rows = static_cast<std::uint64_t>(last - first);
    gemm_rows("t", "n", rows, N, K, f.data + m0 * K, K, x.data, K, y.data + m0, M);
    for (std::uint64_t n = 0; n < N; ++n) {
      for (std::uint64_t m = m0; m < m0 + rows; ++m) y.data[m + n * M] += bias[m];
    }
  });
}

void conv3d_blas_cpu::fprop_blocks() {
  dims5_t ydims;
  output_dims(ydims);
  const conv_geometry g = geometry_of(*this, ydims);
  const std::uint64_t total = g.P * g.N;
  const std::uint64_t rows = conv_block_rows(g.K, g.M, total);
  const auto nblocks = static_cast<std::int64_t>((total + rows - 1) / rows);
  const int threads = torvane::loop_threads(nblocks);
  const std::uint64_t conv_floats = round_up(rows * g.K, kAlignFloats);
  const std::uint64_t slot_floats = conv_floats + round_up(rows * g.M, kAlignFloats);
  float* scratch = alloc_scratch(threads * slot_floats * sizeof(float));

  const mat_view f = mat_columns_of_dim5(F);
  float* x = static_cast<float*>(X.get_data());
  float* y = static_cast<float*>(Y.get_data());
  const float* bias = static_cast<const float*>(B.get_data());
  torvane::parallel_for(nblocks, 1, threads, [&](int slot, std::int64_t b, std::int64_t) {
    float* block = scratch + slot * slot_floats;
    const mat_view out{block + conv_floats, 0, g.M};
    const std::uint64_t first = static_cast<std::uint64_t>(b) * rows;
    const std::uint64_t count = std::min(rows, total - first);
    copy_rows<0>(g, x, block, first, count);
    cpu_gemm_nn({block, count, g.K}, f, out, true);
    // Each run of the block lands in its instance of Y, with the bias added.
    for_each_instance_run(g.P, first, count, [&](std::uint64_t k, std::uint64_t p, std::uint64_t row, std::uint64_t len) {
      float* yk = y + k * g.P * g.M + p;
      for (std::uint64_t m = 0; m < g.M; ++m) {
        const float* src = out.data + m * count + row;
        float* dst = yk + m * g.P;
        for (std::uint64_t i = 0; i < len; ++i) dst[i] = src[i] + bias[m];
      }
    });
  });
  free_scratch();
}

void conv3d_blas_cpu::bprop() {
  check_dY();
  dims5_t ydims;
  output_dims(ydims);
  const conv_geometry g = geometry_of(*this, ydims);
  check_blas_range(g);
  // dX comes unwritten. The fully-connected products write the K x N
  // elements of its first five dimensions; whatever else there is (an
  // empty dY, dimensions past the fifth, windows to add in) starts as
  // zeros written by the call's threads.
  create_unwritten_dX();
  create_dF();
  create_dB();
  const bool whole_volume = is_fully_connected();
  const bool empty = g.M == 0 || g.N == 0;
  if (empty || !whole_volume || dX.get_numel() != g.K * g.N) {
    torvane::parallel_zero(static_cast<float*>(dX.get_data()), dX.get_numel());
  }
  // dY is empty: the gradients, sums over none of its elements, stay zero.
  if (empty) return;
  const torvane::blas_single_threaded blas;
  if (whole_volume) {
    bprop_whole_volume();
  } else {
    bprop_blocks();
  }
}

// dY is an M x N matrix, X and dX are K x N: dX = F * dY and dF = X * dY'
// over fixed chunks of their rows (each product packs its part of F or X
// and all of dY), dB the row sums of dY.
void conv3d_blas_cpu::bprop_whole_volume() {
  const mat_view dy = mat_columns_of_dim5(dY);
  const mat_view x = mat_columns_of_dim5(X);
  const mat_view f = mat_columns_of_dim5(F);
  const mat_view dx = mat_columns_of_dim5(dX);
  const mat_view df = mat_columns_of_dim5(dF);
  const std::uint64_t K = x.rows, M = dy.rows, N = dy.cols;
  const auto items = static_cast<std::int64_t>(K);
  const std::int64_t grain = items_per_chunk(2 * M * N, 16);
  torvane::parallel_for(items, grain, torvane::loop_threads(torvane::chunk_count(items, grain)),
                        [&](int, std::int64_t first, std::int64_t last) {
    const auto k0 = static_cast<std::uint64_t>(first);
    const auto rows = static_cast<std::uint64_t>(last - first);
    gemm_rows("n", "n", rows, N, M, f.data + k0, K, dy.data, M, dx.data + k0, K);
    gemm_rows("n", "t", rows, M, N, x.data + k0, K, dy.data, M, df.data + k0, K);
  });

  float* db = static_cast<float*>(dB.get_data());
  for (std::uint64_t m = 0; m < M; ++m) {
    double sum = 0;
    for (std::uint64_t n = 0; n < N; ++n) sum += dy.data[m + n * M];
    db[m] = static_cast<float>(sum);
  }
}

void conv3d_blas_cpu::bprop_blocks() {
  dims5_t ydims;
  output_dims(ydims);
  const conv_geometry g = geometry_of(*this, ydims);
  const std::uint64_t total = g.P * g.N;
  const std::uint64_t rows = conv_block_rows(g.K, g.M, total);
  const std::uint64_t nblocks = (total + rows - 1) / rows;

  // Which dX elements each block scatters into, and from that the groups.
  std::vector<touched> spans(nblocks);
  torvane::parallel_for(static_cast<std::int64_t>(nblocks), 64,
                        torvane::loop_threads(torvane::chunk_count(static_cast<std::int64_t>(nblocks), 64)),
                        [&](int, std::int64_t first, std::int64_t last) {
    for (std::int64_t b = first; b < last; ++b) {
      const std::uint64_t r0 = static_cast<std::uint64_t>(b) * rows;
      spans[static_cast<std::uint64_t>(b)] = touched_by_rows(g, r0, std::min(rows, total - r0));
    }
  });
  const group_plan plan = plan_groups(spans.data(), nblocks, g.K, g.M);
  const auto groups = static_cast<std::int64_t>(plan.groups);

  // Scratch: a block of the matrix and of dY per thread; with more than one
  // group, each group's dF; each group's dB (in double).
  const int threads = torvane::loop_threads((groups + 1) / 2);
  const std::uint64_t conv_floats = round_up(rows * g.K, kAlignFloats);
  const std::uint64_t slot_floats = conv_floats + round_up(rows * g.M, kAlignFloats);
  const std::uint64_t partial_floats = groups > 1 ? round_up(g.K * g.M, kAlignFloats) : 0;
  const std::uint64_t db_doubles = round_up(g.M, kAlignFloats);
  float* scratch = alloc_scratch((threads * slot_floats + plan.groups * partial_floats) * sizeof(float) +
                                 plan.groups * db_doubles * sizeof(double));
  float* partials = scratch + threads * slot_floats;
  auto* db_sums = reinterpret_cast<double*>(partials + plan.groups * partial_floats);

  const mat_view f = mat_columns_of_dim5(F);
  float* df = static_cast<float*>(dF.get_data());
  float* x = static_cast<float*>(X.get_data());
  float* dx = static_cast<float*>(dX.get_data());
  const float* dy = static_cast<const float*>(dY.get_data());

  const auto run_group = [&](int slot, std::uint64_t t) {
    float* block = scratch + slot * slot_floats;
    float* dy_block = block + conv_floats;
    float* df_t = groups > 1 ? partials + t * partial_floats : df;
    double* db_t = db_sums + t * db_doubles;
    std::fill(db_t, db_t + g.M, 0.0);
    const std::uint64_t b_end = std::min(nblocks, (t + 1) * plan.blocks_per_group);
    for (std::uint64_t b = t * plan.blocks_per_group; b < b_end; ++b) {
      const std::uint64_t first = b * rows;
      const std::uint64_t count = std::min(rows, total - first);
      copy_rows<0>(g, x, block, first, count);
      // The block's rows of dY, gathered from their instances; their column
      // sums are the bias gradient.
      for_each_instance_run(g.P, first, count, [&](std::uint64_t k, std::uint64_t p, std::uint64_t row, std::uint64_t len) {
        const float* src = dy + k * g.P * g.M + p;
        for (std::uint64_t m = 0; m < g.M; ++m) std::copy(src + m * g.P, src + m * g.P + len, dy_block + m * count + row);
        add_run_sums(src, g.P, len, g.M, db_t);
      });
      const mat_view conv{block, count, g.K};
      const mat_view dyv{dy_block, count, g.M};
      cpu_gemm_tn(conv, dyv, {df_t, g.K, g.M}, b == t * plan.blocks_per_group);  // dF_t (+)= block' * dY
      cpu_gemm_nt(dyv, f, conv, true);                                            // block = dY * F'
      copy_rows<1>(g, dx, block, first, count);
    }
  };
  for (std::int64_t parity = 0; parity < 2; ++parity) {
    const std::int64_t items = (groups - parity + 1) / 2;
    torvane::parallel_for(items, 1, std::min(threads, torvane::loop_threads(items)),
                          [&](int slot, std::int64_t j, std::int64_t) {
      run_group(slot, static_cast<std::uint64_t>(2 * j + parity));
    });
  }

  // The groups' sums, added in group order.
  if (groups > 1) {
    const auto elements = static_cast<std::int64_t>(g.K * g.M);
    torvane::parallel_for(elements, kReduceChunk, torvane::loop_threads(torvane::chunk_count(elements, kReduceChunk)),
                          [&](int, std::int64_t first, std::int64_t last) {
      std::copy(partials + first, partials + last, df + first);
      for (std::uint64_t t = 1; t < plan.groups; ++t) {
        const float* part = partials + t * partial_floats;
        for (std::int64_t e = first; e < last; ++e) df[e] += part[e];
      }
    });
  }
  float* db = static_cast<float*>(dB.get_data());
  for (std::uint64_t m = 0; m < g.M; ++m) {
    double sum = 0;
    for (std::uint64_t t = 0; t < plan.groups; ++t) sum += db_sums[t * db_doubles + m];
    db[m] = static_cast<float>(sum);
  }
  free_scratch();
}
