#include "conv/conv3d_blas_gpu_fc.h"

#include "conv/conv_views.h"
#include "conv/gpu_limits.h"
#include "support/gpu_gemm.h"
#include "support/static_mem.h"

void conv3d_blas_gpu_fc::check_fc_limits(const conv_sides& s) const {
  const std::uint64_t K = torvane::numel_per_dim5_index(F);
  if (K > torvane::kMaxInt32 || s.out[3] > torvane::kMaxInt32 || s.out[4] > torvane::kMaxInt32) {
    throw conv3d_ex(torvane::kProductTooLarge);
  }
}

void conv3d_blas_gpu_fc::init_ones_inst() {
  ones_inst.rows = 1;
  ones_inst.cols = X.get_size(4);
  ones_inst.data = sm_ones(ones_inst.cols, X.get_dev());
}

// Y (1 x 1 x 1 x M x N, created without initialisation) = F' * X + B,
// all instances in one product and the biases in a rank-one product.
// Transposed, Y (K x N) starts as the bias of each map and receives F * X.
void conv3d_blas_gpu_fc::fprop() {
  const conv_sides s = sides();
  check_fc_limits(s);
  create_Y();
  if (transposed) {
    fill_map_bias(Y);
    guarded([&] { gpu_gemm_nn(mat_columns_of_dim5(F), mat_columns_of_dim5(X), mat_columns_of_dim5(Y), false); });
    return;
  }
  init_ones_inst();
  guarded([&] {
    const mat_view X_mat = mat_columns_of_dim5(X);
    const mat_view F_mat = mat_columns_of_dim5(F);
    const mat_view Y_all = mat_columns_of_dim5(Y);
    gpu_gemm_tn(F_mat, X_mat, Y_all, true);               // Y = F' * X  (M x N)
    gpu_gemm_nn(mat_column(B), ones_inst, Y_all, false);  // Y(m, n) += B(m)
  });
}

// Each product covers all instances at once, so each overwrites its
// result. Transposed: dB from dY's maps, dX = F' * dY (M x N) and
// dF = dY * X' (K x M).
void conv3d_blas_gpu_fc::bprop() {
  check_dY();
  const conv_sides s = sides();
  check_fc_limits(s);
  create_dX();
  create_dF();
  create_dB();
  const mat_view F_mat = mat_columns_of_dim5(F);
  const mat_view dY_all = mat_columns_of_dim5(dY);
  if (transposed) {
    const std::uint64_t partials = map_sum_floats(dY);
    sum_maps(dY, dB, partials > 0 ? sm_zeros(partials, X.get_dev()) : nullptr);
    guarded([&] {
      gpu_gemm_tn(F_mat, dY_all, mat_columns_of_dim5(dX), true);                   // dX = F' * dY
      gpu_gemm_nt(dY_all, mat_columns_of_dim5(X), mat_columns_of_dim5(dF), true);  // dF = dY * X'
    });
    return;
  }
  init_ones_inst();
  guarded([&] {
    gpu_gemm_nn(F_mat, dY_all, mat_columns_of_dim5(dX), true);                   // dX = F * dY   (K x N)
    gpu_gemm_nt(mat_columns_of_dim5(X), dY_all, mat_columns_of_dim5(dF), true);  // dF = X * dY'  (K x M)
    gpu_gemm_nt(ones_inst, dY_all, mat_column(dB), true);                        // dB(m) = sum over n of dY(m, n)
  });
}
