// The cuBLAS stand-in refuses what cuBLAS refuses, so that the device
// product tests would see a wrong size or leading dimension.
#include <gtest/gtest.h>

#include <vector>

#include "cublas_host.h"

namespace {

// One row of arguments for cublasSgemm_v2 and the status it must give. A leading dimension must be
// at least the row count of the matrix as stored, and at least 1: for A that is m untransposed and
// k transposed, for B it is k untransposed and n transposed, for C it is m.
struct sgemm_call {
  const char* what;
  cublasOperation_t transa, transb;
  int m, n, k, lda, ldb, ldc;
  cublasStatus_t expected;
};

// op(A) is 2 x 3, op(B) is 3 x 4 unless a row says otherwise.
const sgemm_call kCalls[] = {
    {"valid nn", CUBLAS_OP_N, CUBLAS_OP_N, 2, 4, 3, 2, 3, 2, CUBLAS_STATUS_SUCCESS},
    {"valid tt", CUBLAS_OP_T, CUBLAS_OP_T, 2, 4, 3, 3, 4, 2, CUBLAS_STATUS_SUCCESS},
    {"lda below m", CUBLAS_OP_N, CUBLAS_OP_N, 2, 4, 3, 1, 3, 2, CUBLAS_STATUS_INVALID_VALUE},
    {"lda below k for A'", CUBLAS_OP_T, CUBLAS_OP_N, 2, 4, 3, 2, 3, 2, CUBLAS_STATUS_INVALID_VALUE},
    {"ldb below k", CUBLAS_OP_N, CUBLAS_OP_N, 2, 4, 3, 2, 2, 2, CUBLAS_STATUS_INVALID_VALUE},
    {"ldb below n for B'", CUBLAS_OP_N, CUBLAS_OP_T, 2, 4, 3, 2, 3, 2, CUBLAS_STATUS_INVALID_VALUE},
    {"ldc below m", CUBLAS_OP_N, CUBLAS_OP_N, 2, 4, 3, 2, 3, 1, CUBLAS_STATUS_INVALID_VALUE},
    {"leading dimension 0 of an empty matrix", CUBLAS_OP_N, CUBLAS_OP_N, 0, 4, 3, 0, 3, 0,
     CUBLAS_STATUS_INVALID_VALUE},
    {"negative size", CUBLAS_OP_N, CUBLAS_OP_N, -1, 4, 3, 2, 3, 2, CUBLAS_STATUS_INVALID_VALUE},
    {"unknown operation", static_cast<cublasOperation_t>(5), CUBLAS_OP_N, 2, 4, 3, 3, 3, 2,
     CUBLAS_STATUS_INVALID_VALUE},
};

TEST(CublasStandin, ChecksTheArgumentsAsCublasDoes) {
  cublasHandle_t h = nullptr;
  ASSERT_EQ(cublasCreate_v2(&h), CUBLAS_STATUS_SUCCESS);
  // 64 elements are more than the valid rows touch: the largest matrix there is B' stored as 4 x
  // 3, which takes 12. One set of buffers therefore serves the whole table.
  std::vector<float> a(64, 1.0f), b(64, 1.0f), c(64, 0.0f);
  const float alpha = 1.0f, beta = 0.0f;
  for (const sgemm_call& call : kCalls) {
    EXPECT_EQ(cublasSgemm_v2(h, call.transa, call.transb, call.m, call.n, call.k, &alpha, a.data(), call.lda,
                             b.data(), call.ldb, &beta, c.data(), call.ldc),
              call.expected)
        << call.what;
  }
  // The sizes are those of the valid nn row, so the null alpha is the one thing left to refuse.
  EXPECT_EQ(cublasSgemm_v2(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 4, 3, nullptr, a.data(), 2, b.data(), 3, &beta,
                           c.data(), 2),
            CUBLAS_STATUS_INVALID_VALUE)
      << "null alpha";
  ASSERT_EQ(cublasDestroy_v2(h), CUBLAS_STATUS_SUCCESS);
}

TEST(CublasStandin, ADestroyedHandleIsNotInitialised) {
  cublasHandle_t h = nullptr;
  ASSERT_EQ(cublasCreate_v2(&h), CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(cublasDestroy_v2(h), CUBLAS_STATUS_SUCCESS);
  std::vector<float> a(4, 1.0f), c(4, 0.0f);
  const float one = 1.0f;
  // h keeps its old value after the destroy. The 2 x 2 sizes and leading dimensions are valid, so
  // the status can come from the handle alone.
  EXPECT_EQ(cublasSgemm_v2(h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &one, a.data(), 2, a.data(), 2, &one, c.data(), 2),
            CUBLAS_STATUS_NOT_INITIALIZED);
  // A second destroy must be reported too, otherwise a double release in the code under test would
  // go unnoticed.
  EXPECT_EQ(cublasDestroy_v2(h), CUBLAS_STATUS_NOT_INITIALIZED);
}

}  // namespace
