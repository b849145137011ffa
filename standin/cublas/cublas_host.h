// Stand-in for cuBLAS v2 on the host-execution layer: the handle calls and
// the single-precision product that torvane uses, with cuBLAS's types,
// status values and argument checks. Device memory is host memory, and the
// product runs on the host BLAS before the call returns.
#pragma once

struct cublasContext;
using cublasHandle_t = cublasContext*;

enum cublasStatus_t {
  CUBLAS_STATUS_SUCCESS = 0,
  CUBLAS_STATUS_NOT_INITIALIZED = 1,
  CUBLAS_STATUS_ALLOC_FAILED = 3,
  CUBLAS_STATUS_INVALID_VALUE = 7,
  CUBLAS_STATUS_EXECUTION_FAILED = 13,
  CUBLAS_STATUS_INTERNAL_ERROR = 14,
};

enum cublasOperation_t {
  CUBLAS_OP_N = 0,
  CUBLAS_OP_T = 1,
  CUBLAS_OP_C = 2,
};

cublasStatus_t cublasCreate_v2(cublasHandle_t* handle);
cublasStatus_t cublasDestroy_v2(cublasHandle_t handle);

// C = alpha * op(A) * op(B) + beta * C, column-major, scalars in host
// memory. A handle that is not live gives CUBLAS_STATUS_NOT_INITIALIZED;
// negative sizes, a leading dimension below max(1, rows of the stored
// matrix), an unknown operation or a null scalar give
// CUBLAS_STATUS_INVALID_VALUE, and nothing is computed.
cublasStatus_t cublasSgemm_v2(cublasHandle_t handle, cublasOperation_t transa,
                              cublasOperation_t transb, int m, int n, int k, const float* alpha,
                              const float* A, int lda, const float* B, int ldb, const float* beta,
                              float* C, int ldc);
