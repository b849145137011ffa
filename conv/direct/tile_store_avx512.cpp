// The AVX-512 stores and pack. A run kernel's sums lie lane after lane:
// each map's rows are copied in vectors of 16 floats, plus the map's bias,
// the last vector of each tile's part under a mask (the plain loop's
// copies of 4 floats took 9% of D1's forward pass at one thread). The
// pack of maps into panels turns blocks of 16 x 16 around (C1's filter
// gradient 5% faster than with AVX2's 8 x 8 at one thread and at 15); the
// other kernels' sums keep AVX2's store, whose turns cost less there
// (3.3% of C2's forward against 3.8%).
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

// GCC 12 takes the undefined operand inside the unpack and lane-shuffle
// intrinsics for an uninitialized value (its bug 105593, fixed in 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// r[i] = row i of a 16 x 16 block; afterwards r[j] = its column j. Pairs,
// then quads within 128-bit lanes, then the lanes themselves.
TORVANE_TARGET("avx512f") inline void transpose16(__m512 r[16]) {
  __m512 t[16], u[16];
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm512_unpackhi_ps(r[i], r[i + 1]);
  }
  // u[4 g + j], lane k: rows 4 g ... 4 g + 3 at column 4 k + j.
  for (int g = 0; g < 16; g += 4) {
    u[g] = _mm512_shuffle_ps(t[g], t[g + 2], 0x44);
    u[g + 1] = _mm512_shuffle_ps(t[g], t[g + 2], 0xEE);
    u[g + 2] = _mm512_shuffle_ps(t[g + 1], t[g + 3], 0x44);
    u[g + 3] = _mm512_shuffle_ps(t[g + 1], t[g + 3], 0xEE);
  }
  for (int j = 0; j < 4; ++j) {
    const __m512 v0 = _mm512_shuffle_f32x4(u[j], u[4 + j], 0x88), v1 = _mm512_shuffle_f32x4(u[j], u[4 + j], 0xDD);
    const __m512 w0 = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0x88), w1 = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0xDD);
    r[j] = _mm512_shuffle_f32x4(v0, w0, 0x88);
    r[4 + j] = _mm512_shuffle_f32x4(v1, w1, 0x88);
    r[8 + j] = _mm512_shuffle_f32x4(v0, w0, 0xDD);
    r[12 + j] = _mm512_shuffle_f32x4(v1, w1, 0xDD);
  }
}

}  // namespace

TORVANE_TARGET("avx512f") void pack_rows_avx512(const pack_args& a) {
  pack_in_blocks<16>(a, [&a](std::int64_t j0, std::int64_t l0) TORVANE_TARGET("avx512f") {
    __m512 v[16];
    for (int i = 0; i < 16; ++i) v[i] = _mm512_loadu_ps(a.in + (l0 + i) * a.map_stride + j0);
    transpose16(v);
    for (int r = 0; r < 16; ++r) _mm512_storeu_ps(a.panel + (j0 + r) * a.lanes + l0, v[r]);
  });
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace torvane::direct
#endif
