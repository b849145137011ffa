// The shape of the six matrix products, shared by the host and the device
// wrappers: every dimension and leading dimension comes from A and B; the
// result view contributes only its data pointer.
#pragma once

#include <cstdint>
#include <limits>

#include "support/blas_ex.h"
#include "support/mat_view.h"

namespace torvane {

enum class gemm_op { nn, tn, nt };  // op(A) . op(B) with t = transposed

template <typename Int>
struct gemm_dims {
  bool trans_a;
  bool trans_b;
  Int m, n, k;
  Int lda, ldb, ldc;
};

// Leading dimensions are at least 1, as BLAS and cuBLAS demand even of an
// empty matrix; for a non-empty one they are its row count unchanged.
inline gemm_dims<std::uint64_t> gemm_dims_of(gemm_op op, const mat_view& A, const mat_view& B) {
  const auto ld = [](std::uint64_t rows) { return rows == 0 ? std::uint64_t{1} : rows; };
  switch (op) {
    case gemm_op::tn:
      return {true, false, A.cols, B.cols, A.rows, ld(A.rows), ld(A.rows), ld(A.cols)};
    case gemm_op::nt:
      return {false, true, A.rows, B.rows, A.cols, ld(A.rows), ld(B.rows), ld(A.rows)};
    case gemm_op::nn:
    default:
      return {false, false, A.rows, B.cols, A.cols, ld(A.rows), ld(A.cols), ld(A.rows)};
  }
}

// The dimensions in the integer type of the library that runs the product;
// one that does not fit throws blas_ex(refusal) before anything is called.
template <typename Int>
gemm_dims<Int> narrow_dims(const gemm_dims<std::uint64_t>& d, const char* refusal) {
  const auto fit = [refusal](std::uint64_t v) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) throw blas_ex(refusal);
    return static_cast<Int>(v);
  };
  return {d.trans_a, d.trans_b, fit(d.m), fit(d.n), fit(d.k), fit(d.lda), fit(d.ldb), fit(d.ldc)};
}

}  // namespace torvane
