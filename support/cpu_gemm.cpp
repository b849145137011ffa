/*
 * Turns the three host products into one sgemm call: the shape is derived from A and B, narrowed
 * to the BLAS integer, and passed on with alpha fixed at 1.
 */
#include "support/cpu_gemm.h"

#include "support/blas_api.h"
#include "support/gemm_shape.h"

namespace {

constexpr const char* kTooLarge = "blas: matrix dimension too large for the BLAS integer type.\n";

void host_gemm(torvane::gemm_op op, const mat_view& A, const mat_view& B, const mat_view& C,
               bool overwrite) {
  // For tn with A 3 x 4 and B 3 x 5 this gives m = 4, n = 5, k = 3, lda = ldb = 3 and ldc = 4.
  const auto d = torvane::narrow_dims<torvane::blas_int>(torvane::gemm_dims_of(op, A, B), kTooLarge);
  torvane::sgemm(d.trans_a ? "t" : "n", d.trans_b ? "t" : "n", d.m, d.n, d.k, 1.0f, A.data, d.lda,
                 B.data, d.ldb, overwrite ? 0.0f : 1.0f, C.data, d.ldc);
}

}  // namespace

void cpu_gemm_nn(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite) {
  host_gemm(torvane::gemm_op::nn, A, B, C, overwrite);
}

void cpu_gemm_tn(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite) {
  host_gemm(torvane::gemm_op::tn, A, B, C, overwrite);
}

void cpu_gemm_nt(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite) {
  host_gemm(torvane::gemm_op::nt, A, B, C, overwrite);
}
