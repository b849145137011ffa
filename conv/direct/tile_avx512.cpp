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
// And the run kernel (tile_kernel.h): 32 positions of one run x 8 maps,
// sixteen accumulators; per step two loads of positions, eight broadcasts
// of the panel and sixteen FMAs. On a Zen 5 core, on cached data, it runs
// at the FMA peak where the narrow one reaches 73%; it serves every pass
// whose walks are runs of 32 (see kernel_for).
// Compiled for AVX-512F by the target attribute alone.
#include "conv/direct/tile_kernel.h"

#if TORVANE_DIRECT_X86
#include <immintrin.h>

namespace torvane::direct {
namespace {

template <int Rows, int Vectors, bool Indexed>
TORVANE_TARGET("avx512f") void tile_avx512_steps(const tile_args& a) {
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
  for (std::int64_t s = 0; s < steps; ++s) {
    const std::int64_t o = off[s];
    const float* const panel = step_panel<Indexed>(a, s, kLanes);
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
void tile_avx512(const tile_args& a) {
  if (a.panel_at != nullptr) {
    tile_avx512_steps<Rows, Vectors, true>(a);
  } else {
    tile_avx512_steps<Rows, Vectors, false>(a);
  }
}

template <int Rows, int Vectors>
tile_kernel avx512_of() {
  return {isa::avx512, Rows, 16 * Vectors, tile_avx512<Rows, Vectors>, store_rows_avx2, pack_rows_avx512};
}

// Lanes hold positions: acc[l][v] are positions 16 v ... 16 v + 15 of
// map l, at out[l * 32 + 16 v ...].
template <bool Indexed>
TORVANE_TARGET("avx512f") void tile_avx512_run_steps(const tile_args& a) {
  constexpr int kMaps = 8, kVectors = 2, kRows = 16 * kVectors;
  __m512 acc[kMaps][kVectors];
  for (int l = 0; l < kMaps; ++l) {
    for (int v = 0; v < kVectors; ++v) {
      acc[l][v] = a.accumulate ? _mm512_loadu_ps(a.out + l * kRows + 16 * v) : _mm512_setzero_ps();
    }
  }
  const float* const b = a.base[0];
  const std::int64_t* const off = a.off;
  const std::int64_t steps = a.steps;
  for (std::int64_t s = 0; s < steps; ++s) {
    const float* const x0 = b + off[s];
    const float* const panel = step_panel<Indexed>(a, s, kMaps);
    __m512 x[kVectors];
    for (int v = 0; v < kVectors; ++v) x[v] = _mm512_loadu_ps(x0 + 16 * v);
    for (int l = 0; l < kMaps; ++l) {
      const __m512 p = _mm512_set1_ps(panel[l]);
      for (int v = 0; v < kVectors; ++v) acc[l][v] = _mm512_fmadd_ps(x[v], p, acc[l][v]);
    }
  }
  for (int l = 0; l < kMaps; ++l) {
    for (int v = 0; v < kVectors; ++v) _mm512_storeu_ps(a.out + l * kRows + 16 * v, acc[l][v]);
  }
}

void tile_avx512_run(const tile_args& a) {
  if (a.panel_at != nullptr) {
    tile_avx512_run_steps<true>(a);
  } else {
    tile_avx512_run_steps<false>(a);
  }
}

}  // namespace

tile_kernel avx512_run_kernel() {
  return {isa::avx512, 32, 8, tile_avx512_run, store_runs_avx512, pack_rows_avx512, true, store_runs_streaming_avx512};
}

tile_kernel avx512_kernel() { return avx512_of<8, 2>(); }
tile_kernel avx512_narrow_kernel() { return avx512_of<8, 1>(); }

}  // namespace torvane::direct
#endif
