// Non-owning view of a column-major single-precision matrix. Element
// (i, j) lies at data[i + j * rows]: rows is also the leading dimension.
// The memory belongs to whoever the pointer came from; a view is built on
// the fly and never resized or freed.
#pragma once

#include <cstdint>

struct mat_view {
  float* data = nullptr;
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
};
