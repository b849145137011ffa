// Exception of the matrix products and of the cuBLAS handle.
#pragma once

#include <stdexcept>

struct blas_ex : std::runtime_error {
  explicit blas_ex(const char* msg) : std::runtime_error(msg) {}
};
