#include "conv/conv3d_blas_gpu.h"

#include "array/size_limits.h"
#include "conv/conv_views.h"
#include "conv/gpu_limits.h"
#include "support/gpu_gemm.h"
#include "support/static_mem.h"

using torvane::kMaxInt32;
using torvane::mul_sat;

namespace {

constexpr std::uint64_t kMaxOutputPositions = std::uint64_t{1} << 29;

std::uint64_t positions(const std::uint64_t* dims) { return mul_sat(mul_sat(dims[0], dims[1]), dims[2]); }
std::uint64_t instance_numel(const std::uint64_t* dims) { return mul_sat(positions(dims), dims[3]); }

}  // namespace

// The copy kernels index output positions and one instance of the volume
// in 32 bits; cuBLAS takes K and M as ints. (The blocks themselves stay
// far below 2^31 elements, whatever P*K.)
void conv3d_blas_gpu::check_gpu_limits(const conv_sides& s) const {
  const std::uint64_t P = positions(s.out);
  if (P >= kMaxOutputPositions) throw conv3d_ex(torvane::kTooManyOutputPositions);
  if (mul_sat(P, torvane::numel_per_dim5_index(F)) > kMaxInt32) throw conv3d_ex(torvane::kConvmatTooLarge);
  if (instance_numel(s.vol) > kMaxInt32) throw conv3d_ex(torvane::kInstanceTooLarge);
  if (s.out[3] > kMaxInt32) throw conv3d_ex(torvane::kProductTooLarge);
}

std::uint64_t conv3d_blas_gpu::scratch_bytes = torvane::kGpuScratchBytes;

std::uint64_t conv3d_blas_gpu::block_rows(std::uint64_t P, std::uint64_t K, std::uint64_t M, std::uint64_t N,
                                          std::uint64_t xinst, std::uint64_t budget) {
  const std::uint64_t per_row = 4 * (K + M + 1);
  std::uint64_t rows = budget / per_row;
  if (rows < P) {
    // Part of one instance: whole 128-byte columns for the copies.
    if (rows >= 32) rows -= rows % 32;
    return rows == 0 ? 1 : rows;
  }
  // Whole instances: one, or as many as reach the rows a product needs to
  // fill the GPU, within the budget, the instances there are, and far
  // below 2^31 work items for one gather over them.
  std::uint64_t instances = torvane::kBlockRowsGoal / P;
  if (instances > rows / P) instances = rows / P;
  if (xinst != 0 && instances > torvane::kMaxGatherItems / xinst) instances = torvane::kMaxGatherItems / xinst;
  if (instances > N) instances = N;
  if (instances == 0) instances = 1;
  return instances * P;
}

void conv3d_blas_gpu::init_scratch(std::uint64_t rows, std::uint64_t K, std::uint64_t M, bool with_ones,
                                   std::uint64_t at_least) {
  const std::uint64_t blocks = rows * (K + M);
  float* p = sm_zeros(blocks > at_least ? blocks : at_least, X.get_dev());
  convmat = {p, rows, K};
  outmat = {p + rows * K, rows, M};
  ones = {};
  if (with_ones) ones = {sm_ones(rows, X.get_dev()), rows, 1};
}

namespace {

// The blocks of a pass in increasing row order: whole instances, several
// at a time, or the rows of each instance in consecutive runs.
template <typename Fn>
void for_each_block(std::uint64_t P, std::uint64_t N, std::uint64_t rows, Fn fn) {
  if (rows >= P) {
    const std::uint64_t per_block = rows / P;
    for (std::uint64_t k0 = 0; k0 < N; k0 += per_block) {
      const std::uint64_t n = N - k0 < per_block ? N - k0 : per_block;
      fn(conv3d_blas_gpu::block{k0, 0, n * P});
    }
    return;
  }
  for (std::uint64_t k = 0; k < N; ++k) {
    for (std::uint64_t first = 0; first < P; first += rows) {
      fn(conv3d_blas_gpu::block{k, first, P - first < rows ? P - first : rows});
    }
  }
}

}  // namespace

// Per block, forward: a copy launch, one product and a launch that adds
// the bias on the way into Y. Transposed, after Y is set to the bias: the
// copy of X's rows, one product and the gather into Y. An empty Y has
// nothing to compute and takes no scratch.
void conv3d_blas_gpu::fprop() {
  const conv_sides s = sides();
  check_gpu_limits(s);
  create_Y();
  if (Y.get_numel() == 0) return;
  block_work w;
  if (transposed) {
    w.biased = &Y;
    w.out_grad = &X;
    w.vol_grad = &Y;
  } else {
    w.vol = &X;
    w.out = &Y;
    w.bias = true;
  }
  run_blocks(s, w);
}

// Per block: two copy launches, three products and the gather into dX.
// dF and dB sum over the blocks from zero; each element of dX gets the
// windows that cover it, block after block. Transposed: dB from dY's maps
// first (one or two launches), then per block the copies of dY's windows
// and of X's rows, two products and the copy into dX.
void conv3d_blas_gpu::bprop() {
  check_dY();
  const conv_sides s = sides();
  check_gpu_limits(s);
  create_dX();
  create_dF();
  create_dB();
  if (dY.get_numel() == 0) return;
  block_work w;
  w.dF = &dF;
  w.dB = &dB;
  if (transposed) {
    w.dB_of = &dY;
    w.vol = &dY;
    w.out_grad = &X;
    w.out = &dX;
  } else {
    w.vol = &X;
    w.out_grad = &dY;
    w.vol_grad = &dX;
  }
  run_blocks(s, w);
}

void conv3d_blas_gpu::run_blocks(const conv_sides& s, const block_work& w) {
  const std::uint64_t P = s.out[0] * s.out[1] * s.out[2];
  const std::uint64_t K = torvane::numel_per_dim5_index(F);
  const std::uint64_t M = s.out[3];
  const std::uint64_t N = s.out[4];
  const std::uint64_t rows = block_rows(P, K, M, N, instance_numel(s.vol), scratch_bytes);
  const bool dB_per_block = w.dB != nullptr && w.dB_of == nullptr;
  init_scratch(rows, K, M, dB_per_block, w.dB_of != nullptr ? map_sum_floats(*w.dB_of) : 0);
  guarded([&] {
    if (w.biased != nullptr) fill_map_bias(*w.biased);
    // The partial sums live where the blocks will: the stream runs the
    // sums before the first copy overwrites them.
    if (w.dB_of != nullptr) sum_maps(*w.dB_of, *w.dB, convmat.data);
    // Without output maps the blocks have nothing to carry.
    if (M == 0) return;
    CpyVolConvmatImpl record = make_cpy_impl(s);
    const mat_view F_mat = mat_columns_of_dim5(F);
    for_each_block(P, N, rows, [&](const block& b) {
      // The block packed with its own row count as leading dimension.
      const mat_view mat{convmat.data, b.count, convmat.cols};
      const mat_view rows_of_out{outmat.data, b.count, outmat.cols};
      if (w.vol != nullptr) cpy_vol_to_convmat(record, b, *w.vol);
      if (w.out_grad != nullptr) cpy_out_to_block(record, b, *w.out_grad);
      if (w.dF != nullptr) gpu_gemm_tn(mat, rows_of_out, mat_columns_of_dim5(*w.dF), false);  // dF += block' * rows
      if (dB_per_block) gpu_gemm_tn({ones.data, b.count, 1}, rows_of_out, mat_row(*w.dB), false);  // dB += sums
      if (w.out != nullptr) {
        gpu_gemm_nn(mat, F_mat, rows_of_out, true);  // rows = block * F
        cpy_block_to_out(record, b, *w.out, w.bias ? static_cast<const float*>(B.get_data()) : nullptr);
      }
      if (w.vol_grad != nullptr) {
        gpu_gemm_nt(rows_of_out, F_mat, mat, true);  // block = rows * F'
        cpy_convmat_to_vol(record, b, *w.vol_grad);
      }
    });
  });
}
