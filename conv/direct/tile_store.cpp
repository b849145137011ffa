#include "conv/direct/tile_store.h"

namespace torvane::direct {

void store_rows_portable(const store_args& a) {
  for (std::int64_t m = 0; m < a.maps; ++m) {
    float* dst = a.out + m * a.map_stride;
    for (std::int64_t r0 = 0; r0 < a.rows; r0 += a.tile_rows) {
      const float* src = a.sums + r0 / a.tile_rows * a.tile_stride + m;
      const std::int64_t n = a.rows - r0 < a.tile_rows ? a.rows - r0 : a.tile_rows;
      // Without a bias the sums go as they are (a -0 stays -0).
      if (a.bias == nullptr) {
        for (std::int64_t r = 0; r < n; ++r) dst[r0 + r] = src[r * a.lanes];
      } else {
        for (std::int64_t r = 0; r < n; ++r) dst[r0 + r] = src[r * a.lanes] + a.bias[m];
      }
    }
  }
}

}  // namespace torvane::direct
