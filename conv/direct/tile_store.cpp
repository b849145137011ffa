#include "conv/direct/tile_store.h"

#include <algorithm>

namespace torvane::direct {

void store_rows_portable(const store_args& a) {
  for (std::int64_t m = 0; m < a.maps; ++m) {
    float* dst = a.out + m * a.map_stride;
    // Tile by tile, the first from first_row on.
    const float* tile = a.sums + m;
    std::int64_t r0 = 0;
    for (std::int64_t r = a.first_row; r0 < a.rows; r = 0, tile += a.tile_stride) {
      const std::int64_t n = std::min<std::int64_t>(a.tile_rows - r, a.rows - r0);
      const float* src = tile + r * a.lanes;
      // Without a bias the sums go as they are (a -0 stays -0).
      if (a.bias == nullptr) {
        for (std::int64_t i = 0; i < n; ++i) dst[r0 + i] = src[i * a.lanes];
      } else {
        for (std::int64_t i = 0; i < n; ++i) dst[r0 + i] = src[i * a.lanes] + a.bias[m];
      }
      r0 += n;
    }
  }
}

void store_runs_portable(const store_args& a) {
  for (std::int64_t m = 0; m < a.maps; ++m) {
    float* dst = a.out + m * a.map_stride;
    const float* tile = a.sums + m * a.tile_rows;
    std::int64_t r0 = 0;
    for (std::int64_t r = a.first_row; r0 < a.rows; r = 0, tile += a.tile_stride) {
      const std::int64_t n = std::min<std::int64_t>(a.tile_rows - r, a.rows - r0);
      const float* src = tile + r;
      if (a.bias == nullptr) {
        std::copy(src, src + n, dst + r0);
      } else {
        for (std::int64_t i = 0; i < n; ++i) dst[r0 + i] = src[i] + a.bias[m];
      }
      r0 += n;
    }
  }
}

void pack_rows_portable(const pack_args& a) {
  for (std::int64_t j = 0; j < a.rows; ++j) {
    float* dst = a.panel + j * a.lanes;
    for (std::int64_t l = 0; l < a.lanes; ++l) dst[l] = l < a.maps ? a.in[l * a.map_stride + j] : 0.0f;
  }
}

}  // namespace torvane::direct
