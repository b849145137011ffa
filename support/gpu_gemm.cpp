/*
 * Runs the three device products through one cublasSgemm_v2 call on the shared handle, using the
 * same shape rules as the host products but with dimensions narrowed to int.
 */
#include "support/gpu_gemm.h"

#include "support/cublas_context.h"
#include "support/gemm_shape.h"

namespace {

constexpr const char* kTooLarge = "cublas: matrix dimension too large (more than 2^31 - 1).\n";

cublasOperation_t op_of(bool transposed) { return transposed ? CUBLAS_OP_T : CUBLAS_OP_N; }

void device_gemm(torvane::gemm_op op, const mat_view& A, const mat_view& B, const mat_view& C,
                 bool overwrite) {
  // Must come before get_handle, so that an oversized matrix throws without creating a handle.
  const auto d = torvane::narrow_dims<int>(torvane::gemm_dims_of(op, A, B), kTooLarge);
  // Host scalars: the handle keeps cuBLAS's default pointer mode.
  const float alpha = 1.0f;
  const float beta = overwrite ? 0.0f : 1.0f;
  cublasHandle_t handle = cublas_context_instance().get_handle();
  // In host pointer mode cuBLAS reads alpha and beta before it returns, so locals suffice. The
  // status covers the submission, not the finished product, and the matrices must stay allocated
  // until the queued work is done.
  check_cublas_status(cublasSgemm_v2(handle, op_of(d.trans_a), op_of(d.trans_b), d.m, d.n, d.k,
                                     &alpha, A.data, d.lda, B.data, d.ldb, &beta, C.data, d.ldc));
}

}  // namespace

void gpu_gemm_nn(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite) {
  device_gemm(torvane::gemm_op::nn, A, B, C, overwrite);
}

void gpu_gemm_tn(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite) {
  device_gemm(torvane::gemm_op::tn, A, B, C, overwrite);
}

void gpu_gemm_nt(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite) {
  device_gemm(torvane::gemm_op::nt, A, B, C, overwrite);
}
