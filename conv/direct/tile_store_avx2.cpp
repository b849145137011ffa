// The AVX2 store and pack: eight rows of eight lanes (or eight positions
// of eight maps) loaded, turned around with unpacks, shuffles and lane
// permutes, and stored the other way; what makes no whole block of eight
// goes through plain loops.
#include "conv/direct/isa.h"
#include "conv/direct/tile_store.h"

#if TORVANE_DIRECT_X86
#include <immintrin.h>

namespace torvane::direct {
namespace {

TORVANE_TARGET("avx2") inline void transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20), r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20), r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31), r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31), r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

}  // namespace

TORVANE_TARGET("avx2") void store_rows_avx2(const store_args& a) {
  const std::int64_t whole_rows = a.rows / 8 * 8, whole_maps = a.maps / 8 * 8;
  for (std::int64_t m0 = 0; m0 < whole_maps; m0 += 8) {
    // Row after row through the tiles, without a division per row.
    const float* tile = a.sums + m0;
    int r = a.first_row;
    for (std::int64_t r0 = 0; r0 < whole_rows; r0 += 8) {
      __m256 v[8];
      for (int i = 0; i < 8; ++i) {
        v[i] = _mm256_loadu_ps(tile + r * a.lanes);
        if (++r == a.tile_rows) r = 0, tile += a.tile_stride;
      }
      transpose8(v);
      for (int l = 0; l < 8; ++l) {
        const __m256 x = a.bias == nullptr ? v[l] : _mm256_add_ps(v[l], _mm256_set1_ps(a.bias[m0 + l]));
        _mm256_storeu_ps(a.out + (m0 + l) * a.map_stride + r0, x);
      }
    }
  }
  store_rest(a, whole_rows, whole_maps);
}

TORVANE_TARGET("avx2") void pack_rows_avx2(const pack_args& a) {
  pack_in_blocks<8>(a, [&a](std::int64_t j0, std::int64_t l0) TORVANE_TARGET("avx2") {
    __m256 v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm256_loadu_ps(a.in + (l0 + i) * a.map_stride + j0);
    transpose8(v);
    for (int r = 0; r < 8; ++r) _mm256_storeu_ps(a.panel + (j0 + r) * a.lanes + l0, v[r]);
  });
}

}  // namespace torvane::direct
#endif
