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

// The output positions of this pass: of Y forward, of dY backward.
const dev_array_t& output_of(const conv3d& op) { return op.Y.get_pa() != nullptr ? op.Y : op.dY; }

}  // namespace

// The copy kernels step their matrix cursor by P elements and index one
// instance of X; cuBLAS takes P, K and M as ints.
void conv3d_blas_gpu::check_gpu_limits(const dims5_t ydims) const {
  const std::uint64_t P = mul_sat(mul_sat(ydims[0], ydims[1]), ydims[2]);
  if (P >= kMaxOutputPositions) throw conv3d_ex(torvane::kTooManyOutputPositions);
  if (mul_sat(P, torvane::numel_per_dim5_index(F)) > kMaxInt32) throw conv3d_ex(torvane::kConvmatTooLarge);
  if (torvane::numel_per_dim5_index(X) > kMaxInt32) throw conv3d_ex(torvane::kInstanceTooLarge);
  if (ydims[3] > kMaxInt32) throw conv3d_ex(torvane::kProductTooLarge);
}

void conv3d_blas_gpu::init_convmat() {
  convmat.rows = get_vol_numel(output_of(*this));
  convmat.cols = torvane::numel_per_dim5_index(F);
  convmat.data = sm_zeros(convmat.rows * convmat.cols, X.get_dev());
}

void conv3d_blas_gpu::init_ones() {
  ones.rows = get_vol_numel(output_of(*this));
  ones.cols = 1;
  ones.data = sm_ones(ones.rows, X.get_dev());
}

// Per instance: one copy launch and two products. Y is created without
// initialisation; the first product of each instance overwrites all of Y_k.
void conv3d_blas_gpu::fprop() {
  dims5_t ydims;
  output_dims(ydims);
  check_gpu_limits(ydims);
  create_Y();
  init_convmat();
  init_ones();
  guarded([&] {
    CpyVolConvmatImpl record = make_cpy_impl();
    const mat_view F_mat = mat_columns_of_dim5(F);
    const mat_view B_mat = mat_row(B);
    // An empty Y has nothing to compute (without output maps, every
    // instance would be copied for nothing).
    const std::uint64_t N = Y.get_numel() == 0 ? 0 : X.get_size(4);
    for (std::uint64_t k = 0; k < N; ++k) {
      cpy_vol_to_convmat(record, X, k);
      const mat_view Y_k = mat_instance(Y, k);
      gpu_gemm_nn(convmat, F_mat, Y_k, true);  // Y_k = convmat * F
      gpu_gemm_nn(ones, B_mat, Y_k, false);    // Y_k(r, m) += B(m)
    }
  });
}

// Per instance: two copy launches and three products. dF and dB sum over
// the instances from zero; each dX_k gets only its own instance's windows.
void conv3d_blas_gpu::bprop() {
  check_dY();
  dims5_t ydims;
  output_dims(ydims);
  check_gpu_limits(ydims);
  create_dX();
  create_dF();
  create_dB();
  init_convmat();
  init_ones();
  guarded([&] {
    CpyVolConvmatImpl record = make_cpy_impl();
    const mat_view dF_mat = mat_columns_of_dim5(dF);
    const mat_view F_mat = mat_columns_of_dim5(F);
    const mat_view dB_mat = mat_row(dB);
    const std::uint64_t N = dY.get_numel() == 0 ? 0 : X.get_size(4);
    for (std::uint64_t k = 0; k < N; ++k) {
      cpy_vol_to_convmat(record, X, k);
      const mat_view dY_k = mat_instance(dY, k);
      gpu_gemm_tn(convmat, dY_k, dF_mat, false);  // dF += convmat' * dY_k
      gpu_gemm_tn(ones, dY_k, dB_mat, false);     // dB += column sums of dY_k
      gpu_gemm_nt(dY_k, F_mat, convmat, true);    // convmat = dY_k * F'
      cpy_convmat_to_vol(record, dX, k);
    }
  });
}
