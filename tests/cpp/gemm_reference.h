// Plain column-major matrices for the product tests, and the product
// written straight from its definition: C(i, j) = sum over l of
// op(A)(i, l) * op(B)(l, j).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/mat_view.h"

namespace torvane_test {

struct matrix {
  matrix(std::uint64_t r, std::uint64_t c, std::vector<float> v) : rows(r), cols(c), values(std::move(v)) {}
  matrix(std::uint64_t r, std::uint64_t c, float fill) : matrix(r, c, std::vector<float>(r * c, fill)) {}

  float at(std::uint64_t i, std::uint64_t j) const { return values[i + j * rows]; }
  mat_view view() { return {values.data(), rows, cols}; }

  std::uint64_t rows, cols;
  std::vector<float> values;
};

// Small integers, so that every product and sum below is exact in float.
inline matrix small_integers(std::uint64_t rows, std::uint64_t cols, unsigned seed) {
  std::vector<float> v(rows * cols);
  for (std::uint64_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<float>(static_cast<int>((seed * 7919u + i * 104729u) % 9u) - 4);
  }
  return matrix(rows, cols, v);
}

inline float op_at(const matrix& M, bool transposed, std::uint64_t i, std::uint64_t j) {
  return transposed ? M.at(j, i) : M.at(i, j);
}

inline matrix reference_product(const matrix& A, bool trans_a, const matrix& B, bool trans_b) {
  const std::uint64_t m = trans_a ? A.cols : A.rows;
  const std::uint64_t k = trans_a ? A.rows : A.cols;
  const std::uint64_t n = trans_b ? B.rows : B.cols;
  matrix C(m, n, 0.0f);
  for (std::uint64_t j = 0; j < n; ++j) {
    for (std::uint64_t i = 0; i < m; ++i) {
      double sum = 0;
      for (std::uint64_t l = 0; l < k; ++l) sum += double{op_at(A, trans_a, i, l)} * op_at(B, trans_b, l, j);
      C.values[i + j * m] = static_cast<float>(sum);
    }
  }
  return C;
}

}  // namespace torvane_test
