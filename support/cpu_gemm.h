// Matrix products on host memory through the BLAS: C = op(A) * op(B) when
// overwrite is true (C is then not read), C += op(A) * op(B) otherwise.
// The caller guarantees that C has the product's shape; only C.data is
// used. A dimension beyond the BLAS integer range throws blas_ex.
#pragma once

#include "support/mat_view.h"

void cpu_gemm_nn(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite);  // A * B
void cpu_gemm_tn(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite);  // A' * B
void cpu_gemm_nt(const mat_view& A, const mat_view& B, const mat_view& C, bool overwrite);  // A * B'
