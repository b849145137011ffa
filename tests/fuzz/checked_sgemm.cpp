// sgemm for the fuzz targets, in place of the system BLAS: written from
// the reference BLAS's definition and compiled with the sanitizers, so a
// product whose dimensions promise more elements than an array holds reads
// outside it where AddressSanitizer sees it. Arguments the reference BLAS
// refuses (its xerbla stops the program, and with it GNU Octave) are a
// fault here too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_call.h"
#include "support/blas_api.h"

namespace {

using torvane::blas_int;

bool transposed(char t, int position) {
  if (t == 'N' || t == 'n') return false;
  if (t == 'T' || t == 't' || t == 'C' || t == 'c') return true;
  fuzz::fault("sgemm: parameter " + std::to_string(position) + " had an illegal value");
}

blas_int at_least_one(blas_int v) { return v < 1 ? 1 : v; }

}  // namespace

extern "C" void sgemm_(const char* transa, const char* transb, const blas_int* m_, const blas_int* n_,
                       const blas_int* k_, const float* alpha_, const float* a, const blas_int* lda_, const float* b,
                       const blas_int* ldb_, const float* beta_, float* c, const blas_int* ldc_, std::size_t,
                       std::size_t) {
  const bool ta = transposed(*transa, 1);
  const bool tb = transposed(*transb, 2);
  const blas_int m = *m_, n = *n_, k = *k_, lda = *lda_, ldb = *ldb_, ldc = *ldc_;
  const float alpha = *alpha_, beta = *beta_;
  int illegal = 0;
  if (m < 0) illegal = 3;
  else if (n < 0) illegal = 4;
  else if (k < 0) illegal = 5;
  else if (lda < at_least_one(ta ? k : m)) illegal = 8;
  else if (ldb < at_least_one(tb ? n : k)) illegal = 10;
  else if (ldc < at_least_one(m)) illegal = 13;
  if (illegal != 0) fuzz::fault("sgemm: parameter " + std::to_string(illegal) + " had an illegal value");

  if (m == 0 || n == 0 || ((alpha == 0.0f || k == 0) && beta == 1.0f)) return;
  const auto A = [&](blas_int i, blas_int l) { return ta ? a[l + static_cast<std::int64_t>(i) * lda] : a[i + static_cast<std::int64_t>(l) * lda]; };
  const auto B = [&](blas_int l, blas_int j) { return tb ? b[j + static_cast<std::int64_t>(l) * ldb] : b[l + static_cast<std::int64_t>(j) * ldb]; };
  for (blas_int j = 0; j < n; ++j) {
    float* cj = c + static_cast<std::int64_t>(j) * ldc;
    for (blas_int i = 0; i < m; ++i) cj[i] = beta == 0.0f ? 0.0f : beta * cj[i];  // beta 0: C is not read
    if (alpha == 0.0f) continue;
    for (blas_int l = 0; l < k; ++l) {
      for (blas_int i = 0; i < m; ++i) cj[i] += alpha * A(i, l) * B(l, j);
    }
  }
}
