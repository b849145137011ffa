// Matrix products on device memory through cuBLAS, with the same meaning
// and the same views as the host products: C = op(A) * op(B) when
// overwrite is true (C is then not read), C += op(A) * op(B) otherwise.
// Each product is queued on the default stream; nothing waits for it.
// Throws blas_ex when a dimension exceeds 2^31 - 1 (before the handle is
// touched), when the handle cannot be created, or when cuBLAS refuses.
#pragma once

#include "support/mat_view.h"

void gpu_gemm_nn(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite);  // A * B
void gpu_gemm_tn(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite);  // A' * B
void gpu_gemm_nt(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite);  // A * B'
