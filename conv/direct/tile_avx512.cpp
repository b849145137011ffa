// The AVX-512F kernel: 8 rows x 32 lanes, sixteen accumulators of sixteen
// lanes (of the 32 registers, room for the panel and a broadcast); per step
// two loads of the panel, eight broadcasts and sixteen FMAs. Compiled for
// AVX-512F by the target attribute alone.
#include "conv/direct/tile_kernel.h"

#if TORVANE_DIRECT_X86
#include <immintrin.h>

namespace torvane::direct {
namespace {

constexpr int kRows = 8;
constexpr int kLanes = 32;

TORVANE_TARGET("avx512f") void tile_avx512(const tile_args& a) {
  __m512 acc[kRows][2];
  for (int r = 0; r < kRows; ++r) {
    acc[r][0] = a.accumulate ? _mm512_loadu_ps(a.out + r * kLanes) : _mm512_setzero_ps();
    acc[r][1] = a.accumulate ? _mm512_loadu_ps(a.out + r * kLanes + 16) : _mm512_setzero_ps();
  }
  const float* b[kRows];
  for (int r = 0; r < kRows; ++r) b[r] = a.base[r];
  const std::int64_t* const off = a.off;
  const std::int64_t steps = a.steps;
  const float* panel = a.panel;
  for (std::int64_t s = 0; s < steps; ++s, panel += kLanes) {
    const std::int64_t o = off[s];
    const __m512 p0 = _mm512_loadu_ps(panel);
    const __m512 p1 = _mm512_loadu_ps(panel + 16);
    for (int r = 0; r < kRows; ++r) {
      const __m512 x = _mm512_set1_ps(b[r][o]);
      acc[r][0] = _mm512_fmadd_ps(x, p0, acc[r][0]);
      acc[r][1] = _mm512_fmadd_ps(x, p1, acc[r][1]);
    }
  }
  for (int r = 0; r < kRows; ++r) {
    _mm512_storeu_ps(a.out + r * kLanes, acc[r][0]);
    _mm512_storeu_ps(a.out + r * kLanes + 16, acc[r][1]);
  }
}

}  // namespace

tile_kernel avx512_kernel() { return {isa::avx512, kRows, kLanes, tile_avx512, store_rows_avx2, pack_rows_avx2}; }

}  // namespace torvane::direct
#endif
