#include "conv/direct/tile_store.h"

#include <algorithm>

#include "support/stream_store.h"

namespace torvane::direct {

namespace {

// Each map's rows, tile by tile (the first from first_row on), where the
// sum of row r, lane l of a tile lies at r * RowPitch + l * lane_pitch,
// RowPitch 0 standing for `lanes` (sums row after row). A run kernel's
// sums lie lane after lane: RowPitch 1, so its runs are plain copies.
// Stream: past the caches (support/stream_store.h).
template <int RowPitch, bool Stream = false>
void store_tiles(const store_args& a, std::int64_t lane_pitch) {
  const std::int64_t row_pitch = RowPitch != 0 ? RowPitch : a.lanes;
  const auto put = [](float* p, float value) {
    if (Stream) {
      stream_store(p, value);
    } else {
      *p = value;
    }
  };
  for (std::int64_t m = 0; m < a.maps; ++m) {
    float* dst = a.out + m * a.map_stride;
    const float* tile = a.sums + m * lane_pitch;
    std::int64_t r0 = 0;
    for (std::int64_t r = a.first_row; r0 < a.rows; r = 0, tile += a.tile_stride) {
      const std::int64_t n = std::min<std::int64_t>(a.tile_rows - r, a.rows - r0);
      const float* src = tile + r * row_pitch;
      // Without a bias the sums go as they are (a -0 stays -0).
      if (a.bias == nullptr) {
        for (std::int64_t i = 0; i < n; ++i) put(dst + r0 + i, src[i * row_pitch]);
      } else {
        for (std::int64_t i = 0; i < n; ++i) put(dst + r0 + i, src[i * row_pitch] + a.bias[m]);
      }
      r0 += n;
    }
  }
  if (Stream) stream_fence();
}

}  // namespace

void store_rows_portable(const store_args& a) { store_tiles<0>(a, 1); }

void store_runs_portable(const store_args& a) { store_tiles<1>(a, a.tile_rows); }

void store_runs_streaming(const store_args& a) { store_tiles<1, true>(a, a.tile_rows); }

void pack_rows_portable(const pack_args& a) {
  for (std::int64_t j = 0; j < a.rows; ++j) {
    float* dst = a.panel + j * a.lanes;
    for (std::int64_t l = 0; l < a.lanes; ++l) dst[l] = l < a.maps ? a.in[l * a.map_stride + j] : 0.0f;
  }
}

}  // namespace torvane::direct
