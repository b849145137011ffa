// The AVX-512F kernels, one template in two widths:
//   wide:   8 rows x 32 lanes, sixteen accumulators; per step two loads of
//           the panel, eight broadcasts and sixteen FMAs;
//   narrow: 8 rows x 16 lanes, eight accumulators (as many as keep both
//           FMA units busy); per step one load of the panel, eight
//           broadcasts and eight FMAs.
// The narrow one serves passes whose maps leave fewer lanes empty in
// blocks of 16 (16 maps, 48; see kernel_for), where the wide one would
// multiply up to half its lanes by zeros. 10, 12 and 16 rows ran no faster
// on a Zen 5 core (C1's dX: 59-62% of the FMA peak at 8-12 rows, 54% at
// 16, 38% at 24).
// Compiled for AVX-512F by the target attribute alone.
#include "conv/direct/tile_kernel.h"

#if TORVANE_DIRECT_X86
#include <immintrin.h>

namespace torvane::direct {
namespace {

template <int Rows, int Vectors>
TORVANE_TARGET("avx512f") void tile_avx512(const tile_args& a) {
  constexpr int kLanes = 16 * Vectors;
  __m512 acc[Rows][Vectors];
  for (int r = 0; r < Rows; ++r) {
    for (int v = 0; v < Vectors; ++v) {
      acc[r][v] = a.accumulate ? _mm512_loadu_ps(a.out + r * kLanes + 16 * v) : _mm512_setzero_ps();
    }
  }
  const float* b[Rows];
  for (int r = 0; r < Rows; ++r) b[r] = a.base[r];
  const std::int64_t* const off = a.off;
  const std::int64_t steps = a.steps;
  const float* panel = a.panel;
  for (std::int64_t s = 0; s < steps; ++s, panel += kLanes) {
    const std::int64_t o = off[s];
    __m512 p[Vectors];
    for (int v = 0; v < Vectors; ++v) p[v] = _mm512_loadu_ps(panel + 16 * v);
    for (int r = 0; r < Rows; ++r) {
      const __m512 x = _mm512_set1_ps(b[r][o]);
      for (int v = 0; v < Vectors; ++v) acc[r][v] = _mm512_fmadd_ps(x, p[v], acc[r][v]);
    }
  }
  for (int r = 0; r < Rows; ++r) {
    for (int v = 0; v < Vectors; ++v) _mm512_storeu_ps(a.out + r * kLanes + 16 * v, acc[r][v]);
  }
}

template <int Rows, int Vectors>
tile_kernel avx512_of() {
  return {isa::avx512, Rows, 16 * Vectors, tile_avx512<Rows, Vectors>, store_rows_avx2, pack_rows_avx2};
}

}  // namespace

tile_kernel avx512_kernel() { return avx512_of<8, 2>(); }
tile_kernel avx512_narrow_kernel() { return avx512_of<8, 1>(); }

}  // namespace torvane::direct
#endif
