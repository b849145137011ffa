// The AVX2 + FMA kernel: 6 rows x 16 lanes, twelve accumulators of eight
// lanes; per step two loads of the panel, six broadcasts and twelve FMAs.
// Compiled for AVX2 by the target attribute alone, so every unit of the
// module builds with the same flags.
#include "conv/direct/tile_kernel.h"

#if TORVANE_DIRECT_X86
#include <immintrin.h>

namespace torvane::direct {
namespace {

constexpr int kRows = 6;
constexpr int kLanes = 16;

TORVANE_TARGET("avx2,fma") void tile_avx2(const tile_args& a) {
  // Named accumulators, not an array: GCC keeps these in registers.
  __m256 c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
  float* const out = a.out;
  if (a.accumulate) {
    c00 = _mm256_loadu_ps(out), c01 = _mm256_loadu_ps(out + 8);
    c10 = _mm256_loadu_ps(out + 16), c11 = _mm256_loadu_ps(out + 24);
    c20 = _mm256_loadu_ps(out + 32), c21 = _mm256_loadu_ps(out + 40);
    c30 = _mm256_loadu_ps(out + 48), c31 = _mm256_loadu_ps(out + 56);
    c40 = _mm256_loadu_ps(out + 64), c41 = _mm256_loadu_ps(out + 72);
    c50 = _mm256_loadu_ps(out + 80), c51 = _mm256_loadu_ps(out + 88);
  } else {
    c00 = c01 = c10 = c11 = c20 = c21 = c30 = c31 = c40 = c41 = c50 = c51 = _mm256_setzero_ps();
  }
  const float* const b0 = a.base[0];
  const float* const b1 = a.base[1];
  const float* const b2 = a.base[2];
  const float* const b3 = a.base[3];
  const float* const b4 = a.base[4];
  const float* const b5 = a.base[5];
  const std::int64_t* const off = a.off;
  const std::int64_t steps = a.steps;
  const float* panel = a.panel;
  for (std::int64_t s = 0; s < steps; ++s, panel += kLanes) {
    const std::int64_t o = off[s];
    const __m256 p0 = _mm256_loadu_ps(panel);
    const __m256 p1 = _mm256_loadu_ps(panel + 8);
    __m256 x = _mm256_broadcast_ss(b0 + o);
    c00 = _mm256_fmadd_ps(x, p0, c00);
    c01 = _mm256_fmadd_ps(x, p1, c01);
    x = _mm256_broadcast_ss(b1 + o);
    c10 = _mm256_fmadd_ps(x, p0, c10);
    c11 = _mm256_fmadd_ps(x, p1, c11);
    x = _mm256_broadcast_ss(b2 + o);
    c20 = _mm256_fmadd_ps(x, p0, c20);
    c21 = _mm256_fmadd_ps(x, p1, c21);
    x = _mm256_broadcast_ss(b3 + o);
    c30 = _mm256_fmadd_ps(x, p0, c30);
    c31 = _mm256_fmadd_ps(x, p1, c31);
    x = _mm256_broadcast_ss(b4 + o);
    c40 = _mm256_fmadd_ps(x, p0, c40);
    c41 = _mm256_fmadd_ps(x, p1, c41);
    x = _mm256_broadcast_ss(b5 + o);
    c50 = _mm256_fmadd_ps(x, p0, c50);
    c51 = _mm256_fmadd_ps(x, p1, c51);
  }
  _mm256_storeu_ps(out, c00), _mm256_storeu_ps(out + 8, c01);
  _mm256_storeu_ps(out + 16, c10), _mm256_storeu_ps(out + 24, c11);
  _mm256_storeu_ps(out + 32, c20), _mm256_storeu_ps(out + 40, c21);
  _mm256_storeu_ps(out + 48, c30), _mm256_storeu_ps(out + 56, c31);
  _mm256_storeu_ps(out + 64, c40), _mm256_storeu_ps(out + 72, c41);
  _mm256_storeu_ps(out + 80, c50), _mm256_storeu_ps(out + 88, c51);
}

}  // namespace

tile_kernel avx2_kernel() { return {isa::avx2, kRows, kLanes, tile_avx2, store_rows_avx2, pack_rows_avx2}; }

}  // namespace torvane::direct
#endif
