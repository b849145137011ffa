// The AVX-512 store of a run kernel's sums, which lie lane after lane: each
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
      for (std::int64_t i = 0; i < n; i += 16) {
        const __mmask16 k = n - i >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << (n - i)) - 1u);
        const __m512 x = _mm512_maskz_loadu_ps(k, src + i);
        // Without a bias the sums go as they are (a -0 stays -0).
        _mm512_mask_storeu_ps(dst + r0 + i, k, a.bias != nullptr ? _mm512_add_ps(x, add) : x);
      }
      r0 += n;
    }
  }
}

}  // namespace torvane::direct
#endif
