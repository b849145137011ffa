// The convolution's arrays seen as column-major matrices over their own
// data: views built on the fly, owning nothing.
#pragma once

#include <cstdint>

#include "array/dev_array.h"
#include "conv/conv3d.h"
#include "support/mat_view.h"

// One column per index of dimension 5, the first four dimensions down each
// column: F and dF as K x M, X and dX as one instance per column, and Y or
// dY of one output position per instance as M x N.
inline mat_view mat_columns_of_dim5(const dev_array_t& a) {
  return {static_cast<float*>(a.get_data()), a.get_size(0) * a.get_size(1) * a.get_size(2) * a.get_size(3),
          a.get_size(4)};
}

// Instance k of Y or dY: one row per output position, one column per map.
inline mat_view mat_instance(const dev_array_t& a, std::uint64_t k) {
  return {get_instance_data(a, k), get_vol_numel(a), a.get_size(3)};
}

// B or dB as a 1 x M row, and as an M x 1 column.
inline mat_view mat_row(const dev_array_t& b) { return {static_cast<float*>(b.get_data()), 1, b.get_numel()}; }
inline mat_view mat_column(const dev_array_t& b) { return {static_cast<float*>(b.get_data()), b.get_numel(), 1}; }
