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

}  // namespace

// The copy kernels index output positions and one instance of X in 32
// bits; cuBLAS takes K and M as ints. (The blocks themselves stay far below
// 2^31 elements, whatever P*K.)
void conv3d_blas_gpu::check_gpu_limits(const dims5_t ydims) const {
  const std::uint64_t P = mul_sat(mul_sat(ydims[0], ydims[1]), ydims[2]);
  if (P >= kMaxOutputPositions) throw conv3d_ex(torvane::kTooManyOutputPositions);
  if (mul_sat(P, torvane::numel_per_dim5_index(F)) > kMaxInt32) throw conv3d_ex(torvane::kConvmatTooLarge);
  if (torvane::numel_per_dim5_index(X) > kMaxInt32) throw conv3d_ex(torvane::kInstanceTooLarge);
  if (ydims[3] > kMaxInt32) throw conv3d_ex(torvane::kProductTooLarge);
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

void conv3d_blas_gpu::init_scratch(std::uint64_t rows, bool with_ones) {
  const std::uint64_t K = torvane::numel_per_dim5_index(F);
  const std::uint64_t M = F.get_size(4);
  float* p = sm_zeros(rows * (K + M), X.get_dev());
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

std::uint64_t rows_for(const conv3d& op, std::uint64_t P) {
  return conv3d_blas_gpu::block_rows(P, torvane::numel_per_dim5_index(op.F), op.F.get_size(4), op.X.get_size(4),
                                     torvane::numel_per_dim5_index(op.X), conv3d_blas_gpu::scratch_bytes);
}

}  // namespace

// Per block: a copy launch, one product and a launch that adds the bias
// on the way into Y. An empty Y has nothing to compute and takes no scratch.
void conv3d_blas_gpu::fprop() {
  dims5_t ydims;
  output_dims(ydims);
  check_gpu_limits(ydims);
  create_Y();
  if (Y.get_numel() == 0) return;
  const std::uint64_t P = get_vol_numel(Y);
  const std::uint64_t rows = rows_for(*this, P);
  init_scratch(rows, false);
  guarded([&] {
    CpyVolConvmatImpl record = make_cpy_impl();
    const mat_view F_mat = mat_columns_of_dim5(F);
    for_each_block(P, X.get_size(4), rows, [&](const block& b) {
      cpy_vol_to_convmat(record, b);
      // The block packed with its own row count as leading dimension.
      gpu_gemm_nn({convmat.data, b.count, convmat.cols}, F_mat, {outmat.data, b.count, outmat.cols}, true);
      cpy_block_to_Y(record, b);
    });
  });
}

// Per block: two copy launches, three products and the gather into dX.
// dF and dB sum over the blocks from zero; each element of dX gets the
// windows that cover it, block after block.
void conv3d_blas_gpu::bprop() {
  check_dY();
  dims5_t ydims;
  output_dims(ydims);
  check_gpu_limits(ydims);
  create_dX();
  create_dF();
  create_dB();
  if (dY.get_numel() == 0) return;
  const std::uint64_t P = get_vol_numel(dY);
  const std::uint64_t rows = rows_for(*this, P);
  init_scratch(rows, true);
  guarded([&] {
    CpyVolConvmatImpl record = make_cpy_impl();
    const mat_view dF_mat = mat_columns_of_dim5(dF);
    const mat_view F_mat = mat_columns_of_dim5(F);
    const mat_view dB_mat = mat_row(dB);
    for_each_block(P, X.get_size(4), rows, [&](const block& b) {
      const mat_view mat{convmat.data, b.count, convmat.cols};
      const mat_view dy{outmat.data, b.count, outmat.cols};
      cpy_vol_to_convmat(record, b);
      cpy_dY_to_block(record, b);
      gpu_gemm_tn(mat, dy, dF_mat, false);                          // dF += block' * dY
      gpu_gemm_tn({ones.data, b.count, 1}, dy, dB_mat, false);     // dB += column sums of dY
      gpu_gemm_nt(dy, F_mat, mat, true);                            // block = dY * F'
      cpy_convmat_to_vol(record, b);
    });
  });
}
