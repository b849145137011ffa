// The BLAS that the host products call: sgemm in the Fortran calling
// convention (every argument by address, the two transposition characters
// followed by their hidden lengths). This is the only file that knows the
// symbol's name and the width of its integers.
//
// Integers are 32-bit by default, as in the reference BLAS and in the LP64
// OpenBLAS that Octave links (mkoctfile -p BLAS_LIBS). MATLAB's mwblas takes
// 64-bit integers: its build defines TORVANE_BLAS_INT64.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvane {

#if defined(TORVANE_BLAS_INT64)
using blas_int = std::int64_t;
#else
using blas_int = std::int32_t;
#endif

#if defined(_WIN32)
#define TORVANE_BLAS_SGEMM sgemm
#else
#define TORVANE_BLAS_SGEMM sgemm_
#endif

extern "C" void TORVANE_BLAS_SGEMM(const char* transa, const char* transb, const blas_int* m,
                                   const blas_int* n, const blas_int* k, const float* alpha,
                                   const float* a, const blas_int* lda, const float* b,
                                   const blas_int* ldb, const float* beta, float* c,
                                   const blas_int* ldc, std::size_t transa_len,
                                   std::size_t transb_len);

// C = alpha * op(A) * op(B) + beta * C with the reference BLAS's meaning;
// transa and transb are "n" or "t".
inline void sgemm(const char* transa, const char* transb, blas_int m, blas_int n, blas_int k,
                  float alpha, const float* a, blas_int lda, const float* b, blas_int ldb,
                  float beta, float* c, blas_int ldc) {
  TORVANE_BLAS_SGEMM(transa, transb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc, 1, 1);
}

// Where the BLAS's sgemm lives: the library that holds it also holds the
// BLAS's thread controls.
inline const void* sgemm_address() { return reinterpret_cast<const void*>(&TORVANE_BLAS_SGEMM); }

#undef TORVANE_BLAS_SGEMM

}  // namespace torvane
