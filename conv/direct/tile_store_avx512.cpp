// The AVX-512 stores of a run kernel's sums, which lie lane after lane: each
// map's rows are copied in vectors of 16 floats, plus the map's bias, the
// last vector of each tile's part under a mask. The plain loop's copies
// of 4 floats took 9% of D1's forward pass at one thread.
#include "conv/direct/isa.h"
#include "conv/direct/tile_store.h"

#if TORVANE_DIRECT_X86
#include <immintrin.h>

#include <algorithm>

namespace torvane::direct {

TORVANE_TARGET("avx512f") void store_runs_avx512(const store_args& a) {
  for (std::int64_t m = 0; m < a.maps; ++m) {
    float* dst = a.out + m * a.map_stride;
    const float* tile = a.sums + m * a.tile_rows;
    const __m512 add = _mm512_set1_ps(a.bias != nullptr ? a.bias[m] : 0.0f);
    std::int64_t r0 = 0;
    for (std::int64_t r = a.first_row; r0 < a.rows; r = 0, tile += a.tile_stride) {
      const std::int64_t n = std::min<std::int64_t>(a.tile_rows - r, a.rows - r0);
      const float* src = tile + r;
      // Without a bias the sums go as they are (a -0 stays -0).
      std::int64_t i = 0;
      for (; i + 16 <= n; i += 16) {
        const __m512 x = _mm512_loadu_ps(src + i);
        _mm512_storeu_ps(dst + r0 + i, a.bias != nullptr ? _mm512_add_ps(x, add) : x);
      }
      if (i < n) {
        const auto k = static_cast<__mmask16>((1u << (n - i)) - 1u);
        const __m512 x = _mm512_maskz_loadu_ps(k, src + i);
        _mm512_mask_storeu_ps(dst + r0 + i, k, a.bias != nullptr ? _mm512_add_ps(x, add) : x);
      }
      r0 += n;
    }
  }
}

namespace {

// Floats i ... i + n - 1 (n <= 16) of one map's rows of the tiles, in the
// first n lanes: the rows run on in the next tile's sums at the end of a
// tile. `tile` and `at` say where row i lies; masked lanes are not read.
struct run_reader {
  const store_args& a;
  const float* map0;  // the map's sums in the first tile

  TORVANE_TARGET("avx512f") __m512 read(std::int64_t tile, std::int64_t at, std::int64_t n) const {
    __m512 x = _mm512_setzero_ps();
    for (std::int64_t filled = 0; filled < n; ++tile, at = 0) {
      const std::int64_t piece = std::min<std::int64_t>(a.tile_rows - at, n - filled);
      const auto lanes = static_cast<__mmask16>(((1u << piece) - 1u) << filled);
      // Lane `filled` reads the piece's first float.
      const auto from = reinterpret_cast<std::uintptr_t>(map0 + tile * a.tile_stride + at) - sizeof(float) * std::uintptr_t(filled);
      x = _mm512_mask_loadu_ps(x, lanes, reinterpret_cast<const void*>(from));
      filled += piece;
    }
    return x;
  }
};

}  // namespace

// The same past the caches: each map's rows go in whole aligned lines of
// 16 floats (non-temporal stores, which write a line without reading it),
// the rows' first and last floats outside such lines in plain masked
// stores; a fence before it returns. One movnti per float (the portable
// streamed store) took 12% of C1's forward pass at 15 threads.
TORVANE_TARGET("avx512f") void store_runs_streaming_avx512(const store_args& a) {
  for (std::int64_t m = 0; m < a.maps; ++m) {
    float* dst = a.out + m * a.map_stride;
    const run_reader reader{a, a.sums + m * a.tile_rows};
    const __m512 add = _mm512_set1_ps(a.bias != nullptr ? a.bias[m] : 0.0f);
    // Without a bias the sums go as they are (a -0 stays -0).
    const auto value = [&](std::int64_t tile, std::int64_t at, std::int64_t n) TORVANE_TARGET("avx512f") {
      const __m512 x = reader.read(tile, at, n);
      return a.bias != nullptr ? _mm512_add_ps(x, add) : x;
    };
    // Floats before dst's first whole line.
    const std::int64_t misaligned = std::int64_t(reinterpret_cast<std::uintptr_t>(dst) % 64 / sizeof(float));
    std::int64_t i = std::min<std::int64_t>(a.rows, misaligned == 0 ? 0 : 16 - misaligned);
    std::int64_t tile = (a.first_row + i) / a.tile_rows, at = (a.first_row + i) % a.tile_rows;
    if (i > 0) _mm512_mask_storeu_ps(dst, static_cast<__mmask16>((1u << i) - 1u), value(0, a.first_row, i));
    for (; i + 16 <= a.rows; i += 16) {
      _mm512_stream_ps(dst + i, value(tile, at, 16));
      for (at += 16; at >= a.tile_rows; at -= a.tile_rows) ++tile;
    }
    if (i < a.rows) _mm512_mask_storeu_ps(dst + i, static_cast<__mmask16>((1u << (a.rows - i)) - 1u), value(tile, at, a.rows - i));
  }
  _mm_sfence();
}

}  // namespace torvane::direct
#endif
