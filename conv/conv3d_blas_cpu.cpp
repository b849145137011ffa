#include "conv/conv3d_blas_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "array/mex_api.h"
#include "conv/conv3d_ex.h"
#include "conv/conv_views.h"
#include "conv/cpy_win.h"
#include "conv/gathered_form.h"
#include "conv/subsampled_form.h"
#include "conv/dilated_form.h"
#include "support/huge_pages.h"
#include "conv/direct/direct.h"
#include "support/blas_api.h"
#include "support/blas_threads.h"
#include "support/cpu_gemm.h"
#include "support/parallel.h"

namespace {

// One block's scratch should stay in the core's cache while its product runs.
constexpr std::uint64_t kBlockBytes = std::uint64_t{1} << 20;
// A call of kSplitRows rows or more is cut into kMinBlocks blocks at
// least, as long as each keeps kMinBlockRows rows; smaller calls stay one
// block where the budget allows (their dX then sums in window order).
constexpr std::uint64_t kSplitRows = 4096;
constexpr std::uint64_t kMinBlocks = 32;
constexpr std::uint64_t kMinBlockRows = 256;
// Scratch of this many bytes or more asks for huge pages.
constexpr std::uint64_t kHugePageScratch = std::uint64_t{4} << 20;
// All the groups' partial sums of dF together stay within this budget; the
// fewer groups it allows, the larger each.
constexpr std::uint64_t kPartialBytes = std::uint64_t{32} << 20;
// The scatter into dX runs in chunks of input maps, each over every block:
// at most kScatterChunks of them, each of kScatterColumns filter columns
// or more where the maps allow.
constexpr std::uint64_t kScatterChunks = 64;
constexpr std::uint64_t kScatterColumns = 16;
// A chunk of a fully-connected product should carry at least this many
// floating-point operations, and a chunk of the dF sums this many elements.
constexpr std::uint64_t kWholeVolumeChunkFlops = std::uint64_t{1} << 24;
constexpr std::int64_t kReduceChunk = std::int64_t{1} << 14;
// Every piece of scratch starts on a 64-byte boundary, so that the BLAS sees
// the same alignment whichever thread's scratch holds a block.
constexpr std::uint64_t kAlignFloats = 16;

std::uint64_t round_up(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

conv_geometry geometry_of(const conv3d& op) {
  const conv_sides sides = op.sides();
  conv_geometry g{};
  g.K = op.F.get_size(0) * op.F.get_size(1) * op.F.get_size(2) * op.F.get_size(3);
  g.P = sides.out[0] * sides.out[1] * sides.out[2];
  g.M = sides.out[3];
  g.N = sides.out[4];
  g.x_instance = 1;
  for (int i = 0; i < 4; ++i) {
    g.szX[i] = sides.vol[i];
    g.szF[i] = op.F.get_size(i);
    g.x_instance *= g.szX[i];
  }
  for (int i = 0; i < 3; ++i) {
    g.ydims[i] = sides.out[i];
    g.stride[i] = op.stride[i];
    g.dilation[i] = op.dilation[i];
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
void copy_rows(const conv_geometry& g, const float* vol, float* block, std::uint64_t first, std::uint64_t count) {
  const mat_view view{block, count, g.K};
  cpy_win win{};
  for (int i = 0; i < 4; ++i) {
    win.szX[i] = g.szX[i];
    win.szF[i] = g.szF[i];
  }
  for (int i = 0; i < 3; ++i) win.dil[i] = g.dilation[i];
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
      // Written only by the way back (direction 1), whose vol is writable.
      line.pvol = const_cast<float*>(vol) + k * g.x_instance;
      for (int i = 0; i < 3; ++i) line.beg[i] = static_cast<std::int64_t>(y[i] * g.stride[i]) - g.lower[i];
      line.row = row + done;
      line.n = g.ydims[0] - y[0] < len - done ? g.ydims[0] - y[0] : len - done;
      done += line.n;
      if (++batch == cpy_win::kMaxLines) flush();
    }
  });
  if (batch > 0) flush();
}

// The rows [first, first + count) of the output's gradient (P x M per
// instance), gathered from their instances into a count x M block.
void gather_out_rows(const conv_geometry& g, const float* out_grad, float* out_block, std::uint64_t first,
                     std::uint64_t count) {
  for_each_instance_run(g.P, first, count, [&](std::uint64_t k, std::uint64_t p, std::uint64_t row, std::uint64_t len) {
    const float* src = out_grad + k * g.P * g.M + p;
    for (std::uint64_t m = 0; m < g.M; ++m) std::copy(src + m * g.P, src + m * g.P + len, out_block + m * count + row);
  });
}

// Each run of a block's output rows (count x M) lands in its instance of
// the output, with the bias added: side by side, or on w's lattice.
void store_out_rows(const conv_geometry& g, const block_work& w, const float* out_block, std::uint64_t first,
                    std::uint64_t count) {
  for_each_instance_run(g.P, first, count, [&](std::uint64_t k, std::uint64_t p, std::uint64_t row, std::uint64_t len) {
    for (std::uint64_t m = 0; m < g.M; ++m) {
      const float* src = out_block + m * count + row;
      const auto value = [&](std::uint64_t i) { return w.out_bias != nullptr ? src[i] + w.out_bias[m] : src[i]; };
      if (w.lattice == nullptr) {
        float* dst = w.out + (k * g.M + m) * g.P + p;
        for (std::uint64_t i = 0; i < len; ++i) dst[i] = value(i);
        continue;
      }
      const out_lattice& L = *w.lattice;
      float* dst = w.out + (k * g.M + m) * L.dims[0] * L.dims[1] * L.dims[2];
      for (std::uint64_t i = 0; i < len; ++i) {
        const std::uint64_t q = p + i;
        const std::uint64_t q1 = q % g.ydims[0], q2 = q / g.ydims[0] % g.ydims[1], q3 = q / (g.ydims[0] * g.ydims[1]);
        const std::uint64_t x1 = L.first[0] + L.step[0] * q1, x2 = L.first[1] + L.step[1] * q2,
                            x3 = L.first[2] + L.step[2] * q3;
        dst[x1 + L.dims[0] * (x2 + L.dims[1] * x3)] = value(i);
      }
    }
  });
}

// Groups of consecutive blocks, each summing its own part of dF: the
// fewest blocks a group that the budget for the groups' partial sums
// allows (one block a group without dF), so that the groups and the order
// of their sums depend on the shapes only.
struct group_plan {
  std::uint64_t blocks_per_group;
  std::uint64_t groups;
};

group_plan plan_groups(std::uint64_t nblocks, std::uint64_t K, std::uint64_t M, bool filter_sums) {
  std::uint64_t per_group = 1;
  if (filter_sums) {
    const std::uint64_t partial = std::max<std::uint64_t>(1, K * M * sizeof(float));
    const std::uint64_t max_groups = std::max<std::uint64_t>(1, kPartialBytes / partial);
    per_group = std::max<std::uint64_t>(1, (nblocks + max_groups - 1) / max_groups);
  }
  return {per_group, (nblocks + per_group - 1) / per_group};
}

// Input maps per chunk of the scatter: enough filter columns (taps times
// maps) for a product of some width, and at most kScatterChunks chunks.
std::uint64_t scatter_maps_per_chunk(std::uint64_t taps, std::uint64_t C) {
  const std::uint64_t for_width = (kScatterColumns + taps - 1) / std::max<std::uint64_t>(1, taps);
  const std::uint64_t for_count = (C + kScatterChunks - 1) / kScatterChunks;
  return std::max<std::uint64_t>(1, std::min(C, std::max(for_width, for_count)));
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


// Sums of whole maps of a volume [V x C x N], in double: sums[c] over every
// position and instance of map c, each instance's sum taken in order and
// then added instance after instance. A chunk sums eight maps of one
// instance, so that a chunk's sums do not depend on the threads, and the
// chunks of a small batch still busy most threads (C1's dB, 16 MiB, took
// four at 15 threads, as long as 3% of its forward and backward passes).
void add_map_sums(const float* vol, std::uint64_t V, std::uint64_t C, std::uint64_t N, float* sums) {
  constexpr std::uint64_t kMapsPerChunk = 8;
  const std::uint64_t blocks = (C + kMapsPerChunk - 1) / kMapsPerChunk;
  const auto items = static_cast<std::int64_t>(blocks * N);
  std::vector<double> instance(static_cast<std::size_t>(C * N), 0.0);
  torvane::parallel_for(items, 1, torvane::loop_threads(items), [&](int, std::int64_t first, std::int64_t last) {
    for (auto item = static_cast<std::uint64_t>(first); item < static_cast<std::uint64_t>(last); ++item) {
      const std::uint64_t n = item / blocks, c0 = item % blocks * kMapsPerChunk;
      const std::uint64_t maps = std::min(kMapsPerChunk, C - c0);
      add_run_sums(vol + (n * C + c0) * V, V, V, maps, instance.data() + n * C + c0);
    }
  });
  for (std::uint64_t c = 0; c < C; ++c) {
    double run = 0.0;
    for (std::uint64_t n = 0; n < N; ++n) run += instance[n * C + c];
    sums[c] = static_cast<float>(run);
  }
}

// Every element of map c of a volume [V x C x N] set to bias[c] (fill), or
// bias[c] added to it: map after map in fixed chunks of maps.
template <bool fill>
void set_map_bias(float* vol, std::uint64_t V, std::uint64_t C, std::uint64_t N, const float* bias) {
  constexpr std::uint64_t kChunkElements = std::uint64_t{1} << 16;
  const auto items = static_cast<std::int64_t>(C * N);
  const auto grain = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kChunkElements / std::max<std::uint64_t>(1, V)));
  torvane::parallel_for(items, grain, torvane::loop_threads(torvane::chunk_count(items, grain)),
                        [&](int, std::int64_t first, std::int64_t last) {
    for (std::int64_t map = first; map < last; ++map) {
      float* dst = vol + static_cast<std::uint64_t>(map) * V;
      const float b = bias[static_cast<std::uint64_t>(map) % C];
      if (fill) {
        std::fill(dst, dst + V, b);
      } else {
        for (std::uint64_t i = 0; i < V; ++i) dst[i] += b;
      }
    }
  });
}

// The fully-connected products, each instance of the input volume one
// column of a K x N matrix and each instance of the output one column of an
// M x N matrix. out = F' * vol, then the bias when there is one: the rows
// of out (columns of F) are shared out in fixed chunks, each a product
// that packs its own part of F and all of vol.
void whole_volume_forward(const mat_view& f, const float* vol, float* out, const float* bias, std::uint64_t N) {
  const std::uint64_t K = f.rows, M = f.cols;
  const auto items = static_cast<std::int64_t>(M);
  const std::int64_t grain = items_per_chunk(2 * K * N, 16);
  torvane::parallel_for(items, grain, torvane::loop_threads(torvane::chunk_count(items, grain)),
                        [&](int, std::int64_t first, std::int64_t last) {
    const auto m0 = static_cast<std::uint64_t>(first);
    const auto rows = static_cast<std::uint64_t>(last - first);
    gemm_rows("t", "n", rows, N, K, f.data + m0 * K, K, vol, K, out + m0, M);
    if (bias == nullptr) return;
    for (std::uint64_t n = 0; n < N; ++n) {
      for (std::uint64_t m = m0; m < m0 + rows; ++m) out[m + n * M] += bias[m];
    }
  });
}

// vol_grad = F * out_grad and dF = vol * out_grad' (either may be absent)
// over fixed chunks of their K rows, each product packing its part of F or
// vol and all of out_grad.
void whole_volume_backward(const mat_view& f, const float* out_grad, const float* vol, float* vol_grad, float* dF,
                           std::uint64_t N) {
  const std::uint64_t K = f.rows, M = f.cols;
  const auto items = static_cast<std::int64_t>(K);
  const std::int64_t grain = items_per_chunk(2 * M * N * ((vol_grad != nullptr) + (dF != nullptr)), 16);
  torvane::parallel_for(items, grain, torvane::loop_threads(torvane::chunk_count(items, grain)),
                        [&](int, std::int64_t first, std::int64_t last) {
    const auto k0 = static_cast<std::uint64_t>(first);
    const auto rows = static_cast<std::uint64_t>(last - first);
    if (vol_grad != nullptr) gemm_rows("n", "n", rows, N, M, f.data + k0, K, out_grad, M, vol_grad + k0, K);
    if (dF != nullptr) gemm_rows("n", "t", rows, M, N, vol + k0, K, out_grad, M, dF + k0, K);
  });
}

bool all_finite(const dev_array_t& a) {
  const auto* v = static_cast<const float*>(a.get_data());
  const std::uint64_t n = a.get_numel();
  bool finite = true;
  for (std::uint64_t i = 0; i < n; ++i) finite = finite && std::isfinite(v[i]);
  return finite;
}

// The engine's record of a call's convolution, from sides() and the
// options on the calling thread.
torvane::direct::geometry direct_geometry_of(const conv3d& op) {
  const conv_sides sides = op.sides();
  torvane::direct::geometry g{};
  for (int i = 0; i < 3; ++i) {
    g.x[i] = static_cast<std::int64_t>(sides.vol[i]);
    g.y[i] = static_cast<std::int64_t>(sides.out[i]);
    g.f[i] = static_cast<std::int64_t>(op.F.get_size(i));
    g.stride[i] = static_cast<std::int64_t>(op.stride[i]);
    g.pad[i] = static_cast<std::int64_t>(op.pad[2 * i]);
    g.dilation[i] = static_cast<std::int64_t>(op.dilation[i]);
  }
  g.C = static_cast<std::int64_t>(sides.vol[3]);
  g.M = static_cast<std::int64_t>(sides.out[3]);
  g.N = static_cast<std::int64_t>(sides.out[4]);
  return g;
}

// The engine's record of a convolution of the products' geometry.
torvane::direct::geometry direct_geometry_of(const conv_geometry& h) {
  torvane::direct::geometry g{};
  for (int i = 0; i < 3; ++i) {
    g.x[i] = static_cast<std::int64_t>(h.szX[i]);
    g.y[i] = static_cast<std::int64_t>(h.ydims[i]);
    g.f[i] = static_cast<std::int64_t>(h.szF[i]);
    g.stride[i] = static_cast<std::int64_t>(h.stride[i]);
    g.pad[i] = h.lower[i];
    g.dilation[i] = static_cast<std::int64_t>(h.dilation[i]);
  }
  g.C = static_cast<std::int64_t>(h.szX[3]);
  g.M = static_cast<std::int64_t>(h.M);
  g.N = static_cast<std::int64_t>(h.N);
  return g;
}

// A forward pass whose windows span more than this runs as its residues'
// dense layer where it splits so (conv/dilated_form.h), even where the
// engine would take the windows as they are: a chunk's box then reaches
// along dims 2 and 3 as far as the filter, not d times as far. D3's
// subsampled layer (16^3 outputs, 64 maps, 3^3 taps at dilation 4: a
// window of 187 KB) took 3.58 ms as it is and 2.65 ms as residues at one
// thread; D1's (32 maps at dilation 2, 16 KB) 13.8-15.0 and 13.4-13.8 ms
// before the split's copies of X and Y, which would cost it more.
constexpr double kResidueWindowBytes = double(std::int64_t{64} << 10);

bool engine_serves(const torvane::direct::geometry& g) {
  return g.C > 0 && g.M > 0 && g.N > 0 && torvane::direct::taps(g) > 0 && torvane::direct::direct_serves(g);
}

// TORVANE_KERNEL (portable, avx2 or avx512) forces the engine's kernel
// for tests and benchmarks where the CPU runs it; anything else, or
// nothing, leaves the widest the CPU runs. Read anew at every call, on the
// calling thread, before the plans are made.
void choose_kernel() {
  using torvane::direct::isa;
  const char* want = std::getenv("TORVANE_KERNEL");
  for (const isa set : {isa::portable, isa::avx2, isa::avx512}) {
    if (want != nullptr && std::strcmp(want, torvane::direct::isa_name(set)) == 0 && torvane::direct::force_isa(set)) {
      return;
    }
  }
  torvane::direct::unforce_isa();
}

}  // namespace

std::uint64_t conv_block_rows(std::uint64_t K, std::uint64_t M, std::uint64_t total_rows) {
  const std::uint64_t per_row = 4 * (K + M);
  std::uint64_t rows = per_row == 0 ? total_rows : kBlockBytes / per_row;
  // A call of few rows is still cut into enough blocks for the threads,
  // down to blocks of kMinBlockRows.
  if (total_rows >= kSplitRows) {
    rows = std::min(rows, std::max(kMinBlockRows, round_up((total_rows + kMinBlocks - 1) / kMinBlocks, 16)));
  }
  if (rows >= 16) rows -= rows % 16;  // whole register tiles for the product
  if (rows == 0) rows = 1;
  return rows < total_rows ? rows : total_rows;
}

float* conv3d_blas_cpu::alloc_scratch(torvane::host_block& slot, std::uint64_t bytes, bool written_whole) {
  free_scratch(slot);
  // Room to start on a 64-byte boundary.
  const std::uint64_t n = bytes + kAlignFloats * sizeof(float);
  slot = torvane::take_scratch_block(n);
  void* p = slot.data;
  // The split and subsampled volumes run to megabytes and are written
  // whole. (Not the engine's scratch, whose workers' blocks are touched in
  // part: huge pages there made a strided dilated layer's forward pass at
  // 15 threads 2-2.5 times slower in one of the two runs.)
  if (written_whole && n >= kHugePageScratch) torvane::advise_huge_pages(p, n);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t align = kAlignFloats * sizeof(float);
  return reinterpret_cast<float*>((at + align - 1) / align * align);
}

void conv3d_blas_cpu::free_scratch(torvane::host_block& slot) {
  torvane::give_back_scratch_block(slot);
  slot = {};
}

void conv3d_blas_cpu::fprop() {
  const conv_geometry g = geometry_of(*this);
  check_blas_range(g);
  create_Y();
  if (transposed) {
    transposed_fprop();
    return;
  }
  // No output map or no instance: Y is empty, and there is nothing to
  // compute however many positions the padding makes.
  if (g.M == 0 || g.N == 0) return;
  if (!is_fully_connected()) {
    direct_work w;
    w.vol = static_cast<const float*>(X.get_data());
    w.out = static_cast<float*>(Y.get_data());
    w.out_bias = static_cast<const float*>(B.get_data());
    if (engine_fprop(g, direct_geometry_of(*this), w)) return;
    if (reads_one_residue(g)) {
      subsampled_fprop(g);
      return;
    }
  }
  const torvane::blas_single_threaded blas;
  if (is_fully_connected()) {
    whole_volume_forward(mat_columns_of_dim5(F), static_cast<const float*>(X.get_data()),
                         static_cast<float*>(Y.get_data()), static_cast<const float*>(B.get_data()), g.N);
  } else {
    block_work w;
    w.vol = static_cast<const float*>(X.get_data());
    w.out = static_cast<float*>(Y.get_data());
    w.out_bias = static_cast<const float*>(B.get_data());
    run_blocks(g, mat_columns_of_dim5(F), w);
  }
}

// Y is the convolution's dX of X, plus the bias. The engine and the
// blocks' phases gather each element whole; for a filter with an infinite
// or NaN tap the blocks start every element as its map's bias and add the
// windows that cover it.
void conv3d_blas_cpu::transposed_fprop() {
  const conv_geometry g = geometry_of(*this);
  const std::uint64_t V = g.szX[0] * g.szX[1] * g.szX[2];
  const std::uint64_t C = g.szX[3];
  float* y = static_cast<float*>(Y.get_data());
  const auto* bias = static_cast<const float*>(B.get_data());
  const auto* x = static_cast<const float*>(X.get_data());
  if (Y.get_numel() == 0) return;
  const bool products = g.M > 0 && g.K > 0;
  const bool whole_volume = products && is_fully_connected();
  // The engine's gather reads zeros beyond X, which an infinite or NaN tap
  // would turn into NaN where the definition has no term: such filters
  // take the blocks' scatter.
  if (products && !whole_volume && direct_serves_call() && all_finite(F)) {
    direct_work w;
    w.out_grad = x;
    w.vol_grad = y;
    w.vol_bias = bias;
    run_direct(w);
    return;
  }
  if (products && !whole_volume && all_finite(F)) {
    direct_work w;
    w.out_grad = x;
    w.vol_grad = y;
    w.vol_bias = bias;
    if (run_dilated(g, w)) return;
  }
  const torvane::blas_single_threaded blas;
  if (whole_volume) {
    whole_volume_backward(mat_columns_of_dim5(F), x, nullptr, y, nullptr, g.N);
    set_map_bias<false>(y, V, C, g.N, bias);
    return;
  }
  // The gathered form reads zeros beyond X as the engine does. Elements
  // that no tap reaches hold the bias alone.
  if (products && gathers_dx(g) && all_finite(F)) {
    if (!phases_cover_dx(g)) set_map_bias<true>(y, V, C, g.N, bias);
    run_gathered(g, x, y, bias);
    return;
  }
  set_map_bias<true>(y, V, C, g.N, bias);
  if (products) run_scatter(g, mat_columns_of_dim5(F), x, y);
}

void conv3d_blas_cpu::bprop() {
  check_dY();
  const conv_geometry g = geometry_of(*this);
  check_blas_range(g);
  // dX comes unwritten; every pass below writes or zeroes all of it.
  create_unwritten_dX();
  create_dF();
  create_dB();
  if (transposed) {
    transposed_bprop();
    return;
  }
  const auto* dy = static_cast<const float*>(dY.get_data());
  float* dx = static_cast<float*>(dX.get_data());
  // dY is empty: the gradients, sums over none of its elements, stay zero.
  if (g.M == 0 || g.N == 0) {
    torvane::parallel_zero(dx, dX.get_numel());
    return;
  }
  add_map_sums(dy, g.P, g.M, g.N, static_cast<float*>(dB.get_data()));
  // The fully-connected products, the engine and the blocks' phases that
  // cover dX write its first five dimensions whole; whatever else there is
  // (dimensions past the fifth, elements no tap reaches, or the scatter's
  // windows to add in) starts as zeros written by the call's threads.
  const bool whole_volume = is_fully_connected();
  const bool direct = !whole_volume && direct_serves_call();
  // The engine gathers dX from zeros beyond dY, which an infinite or NaN
  // tap would turn into NaN where the definition has no term: such
  // filters take the blocks' scatter for dX.
  const bool finite = all_finite(F);
  if (!whole_volume && !direct && finite) {
    if (subsampled_bprop(g)) return;
    direct_work w;
    w.vol = static_cast<const float*>(X.get_data());
    w.out_grad = dy;
    w.dF = static_cast<float*>(dF.get_data());
    w.vol_grad = dx;
    if (run_dilated(g, w)) {
      torvane::parallel_zero(dx + g.x_instance * g.N, dX.get_numel() - g.x_instance * g.N);
      return;
    }
  }
  const bool direct_dx = direct && finite;
  // Where the engine does not serve the shape, dX is gathered by forward
  // convolutions, which read zeros beyond dY too; where the stride leaves
  // elements that no tap reaches, those are zeros.
  const bool gathered_dx = !whole_volume && !direct && finite && gathers_dx(g);
  const bool whole_dx = whole_volume || direct_dx || (gathered_dx && phases_cover_dx(g));
  const std::uint64_t written = whole_dx ? g.x_instance * g.N : 0;
  torvane::parallel_zero(dx + written, dX.get_numel() - written);
  const auto* x = static_cast<const float*>(X.get_data());
  float* df = static_cast<float*>(dF.get_data());
  if (direct) {
    direct_work w;
    w.vol = x;
    w.out_grad = dy;
    w.vol_grad = direct_dx ? dx : nullptr;
    w.dF = df;
    run_direct(w);
    if (direct_dx) return;
  }
  const torvane::blas_single_threaded blas;
  if (whole_volume) {
    whole_volume_backward(mat_columns_of_dim5(F), dy, x, dx, df, g.N);
    return;
  }
  if (gathered_dx) {
    run_gathered(g, dy, dx, nullptr);
  } else {
    run_scatter(g, mat_columns_of_dim5(F), dy, dx);
  }
  if (direct) return;
  block_work w;
  w.vol = x;
  w.out_grad = dy;
  w.dF = df;
  run_blocks(g, mat_columns_of_dim5(F), w);
}

// dX is the convolution's forward pass of dY without bias, dF its filter
// gradient with dY as the input volume and X as the output's gradient, dB
// the sums of dY's maps. The products write dX's first five dimensions
// whole; the rest (sizes past the fifth) is zeroed.
void conv3d_blas_cpu::transposed_bprop() {
  const conv_geometry g = geometry_of(*this);
  const std::uint64_t V = g.szX[0] * g.szX[1] * g.szX[2];
  const auto* dy = static_cast<const float*>(dY.get_data());
  float* dx = static_cast<float*>(dX.get_data());
  add_map_sums(dy, V, g.szX[3], g.N, static_cast<float*>(dB.get_data()));
  const bool products = g.M > 0 && g.N > 0 && g.K > 0;
  const std::uint64_t written = products ? g.P * g.M * g.N : 0;
  torvane::parallel_zero(dx + written, dX.get_numel() - written);
  if (!products) return;
  const auto* x = static_cast<const float*>(X.get_data());
  const bool whole_volume = is_fully_connected();
  if (!whole_volume && direct_serves_call()) {
    direct_work w;
    w.vol = dy;
    w.out = dx;
    w.out_grad = x;
    w.dF = static_cast<float*>(dF.get_data());
    run_direct(w);
    return;
  }
  if (!whole_volume) {
    direct_work w;
    w.vol = dy;
    w.out = dx;
    w.out_grad = x;
    w.dF = static_cast<float*>(dF.get_data());
    if (run_dilated(g, w)) return;
  }
  const torvane::blas_single_threaded blas;
  if (whole_volume) {
    const mat_view f = mat_columns_of_dim5(F);
    whole_volume_forward(f, dy, dx, nullptr, g.N);
    whole_volume_backward(f, x, dy, nullptr, static_cast<float*>(dF.get_data()), g.N);
    return;
  }
  block_work w;
  w.vol = dy;
  w.out = dx;
  w.out_grad = x;
  w.dF = static_cast<float*>(dF.get_data());
  run_blocks(g, mat_columns_of_dim5(F), w);
}

// The blocks of rows of the whole matrix, in groups that run side by
// side: each group sums its own part of dF, and the groups' sums are added
// in group order at the end.
void conv3d_blas_cpu::run_blocks(const conv_geometry& g, const mat_view& f, const block_work& w) {
  const std::uint64_t total = g.P * g.N;
  if (total == 0) return;
  const std::uint64_t rows = conv_block_rows(g.K, g.M, total);
  const std::uint64_t nblocks = (total + rows - 1) / rows;
  const group_plan plan = plan_groups(nblocks, g.K, g.M, w.dF != nullptr);
  const auto groups = static_cast<std::int64_t>(plan.groups);

  // Scratch: a block of the matrix and of output rows per thread; with more
  // than one group, each group's dF.
  const int threads = torvane::loop_threads(groups);
  const bool partial_dF = w.dF != nullptr && groups > 1;
  const std::uint64_t conv_floats = round_up(rows * g.K, kAlignFloats);
  const std::uint64_t slot_floats = conv_floats + round_up(rows * g.M, kAlignFloats);
  const std::uint64_t partial_floats = partial_dF ? round_up(g.K * g.M, kAlignFloats) : 0;
  float* scratch = alloc_scratch(scratch_, (threads * slot_floats + plan.groups * partial_floats) * sizeof(float));
  float* partials = scratch + threads * slot_floats;

  torvane::parallel_for(groups, 1, threads, [&](int slot, std::int64_t group, std::int64_t) {
    const auto t = static_cast<std::uint64_t>(group);
    float* block = scratch + slot * slot_floats;
    float* out_block = block + conv_floats;
    float* df_t = partial_dF ? partials + t * partial_floats : w.dF;
    const std::uint64_t b_first = t * plan.blocks_per_group;
    const std::uint64_t b_end = std::min(nblocks, b_first + plan.blocks_per_group);
    for (std::uint64_t b = b_first; b < b_end; ++b) {
      const std::uint64_t first = b * rows;
      const std::uint64_t count = std::min(rows, total - first);
      const mat_view conv{block, count, g.K};
      const mat_view out_rows{out_block, count, g.M};
      if (w.vol != nullptr) copy_rows<0>(g, w.vol, block, first, count);
      if (w.out_grad != nullptr) gather_out_rows(g, w.out_grad, out_block, first, count);
      if (w.dF != nullptr) cpu_gemm_tn(conv, out_rows, {df_t, g.K, g.M}, b == b_first);  // dF_t (+)= block' * rows
      if (w.out != nullptr) {
        cpu_gemm_nn(conv, f, out_rows, true);  // rows = block * F
        store_out_rows(g, w, out_block, first, count);
      }
    }
  });

  // The groups' sums, added in group order.
  if (partial_dF) {
    const auto elements = static_cast<std::int64_t>(g.K * g.M);
    torvane::parallel_for(elements, kReduceChunk, torvane::loop_threads(torvane::chunk_count(elements, kReduceChunk)),
                          [&](int, std::int64_t first, std::int64_t last) {
      std::copy(partials + first, partials + last, w.dF + first);
      for (std::uint64_t t = 1; t < plan.groups; ++t) {
        const float* part = partials + t * partial_floats;
        for (std::int64_t e = first; e < last; ++e) w.dF[e] += part[e];
      }
    });
  }
  free_scratch(scratch_);
}

// vol_grad += the scatter of out_grad's rows times F', in chunks of input
// maps side by side: a chunk's elements of dX are its own, and each
// receives its windows block after block, rows in order, on any number of
// threads. Each chunk's rows of F are packed together once.
void conv3d_blas_cpu::run_scatter(const conv_geometry& g, const mat_view& f, const float* out_grad, float* vol_grad) {
  const std::uint64_t total = g.P * g.N;
  const std::uint64_t C = g.szX[3];
  if (total == 0 || g.K == 0 || g.M == 0 || C == 0) return;
  const std::uint64_t taps = g.K / C;
  const std::uint64_t per_chunk = scatter_maps_per_chunk(taps, C);
  const auto chunks = static_cast<std::int64_t>((C + per_chunk - 1) / per_chunk);
  const std::uint64_t width = taps * per_chunk;  // filter columns of a whole chunk
  const std::uint64_t rows = conv_block_rows(width, g.M, total);
  const std::uint64_t nblocks = (total + rows - 1) / rows;

  // Chunk q's rows of F, (taps x its maps) x M, at q * width * M.
  float* packed = alloc_scratch(filter_scratch_, g.K * g.M * sizeof(float));
  torvane::parallel_for(chunks, 1, torvane::loop_threads(chunks), [&](int, std::int64_t q, std::int64_t) {
    const std::uint64_t k0 = static_cast<std::uint64_t>(q) * width;
    const std::uint64_t k = std::min(width, g.K - k0);
    for (std::uint64_t m = 0; m < g.M; ++m) {
      std::copy(f.data + m * g.K + k0, f.data + m * g.K + k0 + k, packed + k0 * g.M + m * k);
    }
  });

  const int threads = torvane::loop_threads(chunks);
  const std::uint64_t conv_floats = round_up(rows * width, kAlignFloats);
  const std::uint64_t slot_floats = conv_floats + round_up(rows * g.M, kAlignFloats);
  float* scratch = alloc_scratch(scratch_, threads * slot_floats * sizeof(float));
  torvane::parallel_for(chunks, 1, threads, [&](int slot, std::int64_t q, std::int64_t) {
    float* block = scratch + slot * slot_floats;
    float* out_block = block + conv_floats;
    const std::uint64_t c0 = static_cast<std::uint64_t>(q) * per_chunk;
    conv_geometry part = g;  // the chunk's maps, in dX's instances
    part.szX[3] = part.szF[3] = std::min(per_chunk, C - c0);
    part.K = taps * part.szX[3];
    const mat_view chunk_f{packed + c0 * taps * g.M, part.K, g.M};
    float* chunk_dx = vol_grad + c0 * g.szX[0] * g.szX[1] * g.szX[2];
    for (std::uint64_t b = 0; b < nblocks; ++b) {
      const std::uint64_t first = b * rows;
      const std::uint64_t count = std::min(rows, total - first);
      gather_out_rows(g, out_grad, out_block, first, count);
      cpu_gemm_nt({out_block, count, g.M}, chunk_f, {block, count, part.K}, true);  // block = rows * F'
      copy_rows<1>(part, chunk_dx, block, first, count);
    }
  });
  free_scratch(scratch_);
  free_scratch(filter_scratch_);
}

void conv3d_blas_cpu::run_gathered(const conv_geometry& g, const float* src, float* dst, const float* bias) {
  const mat_view f = mat_columns_of_dim5(F);
  const bool unit_strides = g.stride[0] == 1 && g.stride[1] == 1 && g.stride[2] == 1;
  // Every phase's filter is some of F's taps.
  float* packed = alloc_scratch(filter_scratch_, g.K * g.M * sizeof(float));
  out_lattice lattice{{g.szX[0], g.szX[1], g.szX[2]}, {0, 0, 0}, {g.stride[0], g.stride[1], g.stride[2]}};
  for (const gathered_phase& phase : gathered_phases(g)) {
    pack_phase_filter(g, phase, f, packed);
    std::copy(phase.first, phase.first + 3, lattice.first);
    block_work w;
    w.vol = src;
    w.out = dst;
    w.out_bias = bias;
    w.lattice = unit_strides ? nullptr : &lattice;
    run_blocks(phase.h, {packed, phase.h.K, phase.h.M}, w);
  }
  free_scratch(filter_scratch_);
}

bool conv3d_blas_cpu::direct_serves_call() const { return engine_serves(direct_geometry_of(*this)); }

bool conv3d_blas_cpu::subsampled_bprop(const conv_geometry& g) {
  if (!reads_one_residue(g)) return false;
  std::uint64_t first[3];
  const conv_geometry h = subsampled_geometry(g, first);
  const torvane::direct::geometry d = direct_geometry_of(h);
  if (!engine_serves(d)) return false;
  // X's residue, then its gradient.
  const std::uint64_t n = round_up(h.x_instance * h.N, kAlignFloats);
  float* vol = alloc_scratch(volume_scratch_, 2 * n * sizeof(float), true);
  subsample(g, first, h, static_cast<const float*>(X.get_data()), vol);
  float* dx = static_cast<float*>(dX.get_data());
  torvane::parallel_zero(dx, dX.get_numel());
  direct_work w;
  w.vol = vol;
  w.out_grad = static_cast<const float*>(dY.get_data());
  w.vol_grad = vol + n;
  w.dF = static_cast<float*>(dF.get_data());
  run_direct(w, d);
  unsubsample(g, first, h, vol + n, dx);
  free_scratch(volume_scratch_);
  return true;
}

void conv3d_blas_cpu::subsampled_fprop(const conv_geometry& g) {
  std::uint64_t first[3];
  const conv_geometry h = subsampled_geometry(g, first);
  float* vol = alloc_scratch(subsampled_scratch_, h.x_instance * h.N * sizeof(float), true);
  subsample(g, first, h, static_cast<const float*>(X.get_data()), vol);
  float* y = static_cast<float*>(Y.get_data());
  const auto* bias = static_cast<const float*>(B.get_data());
  direct_work w;
  w.vol = vol;
  w.out = y;
  w.out_bias = bias;
  if (!engine_fprop(h, direct_geometry_of(h), w)) {
    const torvane::blas_single_threaded blas;
    block_work b;
    b.vol = vol;
    b.out = y;
    b.out_bias = bias;
    run_blocks(h, mat_columns_of_dim5(F), b);
  }
  free_scratch(subsampled_scratch_);
}

namespace {

// The engine's record of the dense layer of g's residues, where g splits
// so: with dim 1 keeping its dilation where the engine serves that, else
// split along dim 1 too; else nothing.
std::optional<torvane::direct::geometry> dilation_split_direct(const conv_geometry& g, dilation_split& s,
                                                               conv_geometry& h) {
  for (const bool along_rows : {false, true}) {
    if (!splits_by_dilation(g, along_rows)) continue;
    h = dilation_split_geometry(g, along_rows, s);
    const torvane::direct::geometry d = direct_geometry_of(h);
    if (engine_serves(d)) return d;
  }
  return std::nullopt;
}

}  // namespace

bool conv3d_blas_cpu::engine_fprop(const conv_geometry& g, const torvane::direct::geometry& d, const direct_work& w) {
  const bool wide = torvane::direct::window_bytes(d) > kResidueWindowBytes;
  if (wide && run_dilated(g, w)) return true;
  if (engine_serves(d)) {
    run_direct(w, d);
    return true;
  }
  return !wide && run_dilated(g, w);
}

bool conv3d_blas_cpu::run_dilated(const conv_geometry& g, const direct_work& w) {
  dilation_split s;
  conv_geometry h;
  const auto d = dilation_split_direct(g, s, h);
  if (!d) return false;
  // A forward pass alone reads and writes the residues where they lie.
  if (w.out != nullptr && w.out_grad == nullptr && w.vol_grad == nullptr && w.dF == nullptr &&
      splits_in_place(g, s)) {
    torvane::direct::instance_layout in_place;
    in_place.d[0] = static_cast<std::int64_t>(s.residues[1]);
    in_place.d[1] = static_cast<std::int64_t>(s.residues[2]);
    run_direct(w, *d, in_place);
    return true;
  }
  // The split arrays: X (or the convolution's input volume) and its
  // gradient share one piece, as the passes need one after the other;
  // the outputs, and the output gradient, the other.
  const std::uint64_t outputs = round_up(h.P * h.M * h.N, kAlignFloats);
  const bool both_outputs = w.out != nullptr && w.out_grad != nullptr;
  float* out_side = alloc_scratch(output_scratch_, (both_outputs ? 2 : 1) * outputs * sizeof(float), true);
  float* vol_side = alloc_scratch(volume_scratch_, h.x_instance * h.N * sizeof(float), true);
  direct_work dense;
  if (w.out_grad != nullptr) {
    split_outputs(g, s, h, w.out_grad, out_side);
    dense.out_grad = out_side;
  }
  if (w.vol != nullptr) {
    split_volume(g, s, h, w.vol, vol_side);
    dense.vol = vol_side;
  }
  if (w.out != nullptr) {
    dense.out = both_outputs ? out_side + outputs : out_side;
    dense.out_bias = w.out_bias;
  }
  dense.dF = w.dF;
  if (dense.out != nullptr || dense.dF != nullptr) run_direct(dense, *d);
  if (w.out != nullptr) merge_outputs(g, s, h, dense.out, w.out);
  if (w.vol_grad != nullptr) {
    direct_work back;
    back.out_grad = dense.out_grad;
    back.vol_grad = vol_side;
    back.vol_bias = w.vol_bias;
    run_direct(back, *d);
    // Elements of no residue's volume meet no window: 0, or the bias.
    const std::uint64_t V = g.szX[0] * g.szX[1] * g.szX[2];
    if (w.vol_bias != nullptr) {
      set_map_bias<true>(w.vol_grad, V, g.szX[3], g.N, w.vol_bias);
    } else {
      torvane::parallel_zero(w.vol_grad, V * g.szX[3] * g.N);
    }
    merge_volume(g, s, h, vol_side, w.vol_grad);
  }
  free_scratch(volume_scratch_);
  free_scratch(output_scratch_);
  return true;
}

// Plans, scratch and threads are settled on the calling thread; the passes
// run one after the other on the same scratch.
void conv3d_blas_cpu::run_direct(const direct_work& w) { run_direct(w, direct_geometry_of(*this)); }

void conv3d_blas_cpu::run_direct(const direct_work& w, const torvane::direct::geometry& g,
                                 const torvane::direct::instance_layout& instances) {
  namespace direct = torvane::direct;
  choose_kernel();
  std::optional<direct::forward_plan> fwd;
  std::optional<direct::transposed_plan> tr;
  std::optional<direct::filter_grad_plan> fg;
  int fwd_threads = 1, tr_threads = 1, fg_threads = 1;
  std::uint64_t bytes = 0;
  if (w.out != nullptr) {
    fwd = direct::plan_forward(g, {}, instances);
    fwd_threads = torvane::loop_threads(fwd->grid.chunks());
    bytes = std::max(bytes, direct::forward_scratch_bytes(*fwd, fwd_threads));
  }
  if (w.vol_grad != nullptr) {
    tr = direct::plan_transposed(g);
    tr_threads = torvane::loop_threads(tr->grid.chunks());
    bytes = std::max(bytes, direct::transposed_scratch_bytes(*tr, tr_threads));
  }
  if (w.dF != nullptr) {
    fg = direct::plan_filter_grad(g);
    fg_threads = torvane::loop_threads(fg->groups);
    bytes = std::max(bytes, direct::filter_grad_scratch_bytes(*fg, fg_threads));
  }
  void* scratch = alloc_scratch(scratch_, bytes);
  const auto* f = static_cast<const float*>(F.get_data());
  if (fwd) direct::forward(*fwd, w.vol, f, w.out_bias, w.out, scratch, fwd_threads);
  if (tr) direct::transposed(*tr, w.out_grad, f, w.vol_bias, w.vol_grad, scratch, tr_threads);
  if (fg) direct::filter_grad(*fg, w.vol, w.out_grad, w.dF, scratch, fg_threads);
  free_scratch(scratch_);
}
