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

// The tile's sums, named, not an array: GCC keeps these in registers.
struct sums {
  __m256 c00, c01, c10, c11, c20, c21, c30, c31, c40, c41, c50, c51;
};

// One row of a step: its value x times the step's two vectors of panel.
TORVANE_TARGET("avx2,fma") inline void row(__m256 x, __m256 p0, __m256 p1, __m256& lo, __m256& hi) {
  lo = _mm256_fmadd_ps(x, p0, lo);
  hi = _mm256_fmadd_ps(x, p1, hi);
}

// One step: each row's value at offset o times the step's 16 lanes of panel.
TORVANE_TARGET("avx2,fma") inline void step(sums& c, const float* const* b, std::int64_t o, const float* panel) {
  const __m256 p0 = _mm256_loadu_ps(panel);
  const __m256 p1 = _mm256_loadu_ps(panel + 8);
  row(_mm256_broadcast_ss(b[0] + o), p0, p1, c.c00, c.c01);
  row(_mm256_broadcast_ss(b[1] + o), p0, p1, c.c10, c.c11);
  row(_mm256_broadcast_ss(b[2] + o), p0, p1, c.c20, c.c21);
  row(_mm256_broadcast_ss(b[3] + o), p0, p1, c.c30, c.c31);
  row(_mm256_broadcast_ss(b[4] + o), p0, p1, c.c40, c.c41);
  row(_mm256_broadcast_ss(b[5] + o), p0, p1, c.c50, c.c51);
}

template <bool Indexed>
TORVANE_TARGET("avx2,fma") void tile_avx2_steps(const tile_args& a) {
  sums c;
  float* const out = a.out;
  if (a.accumulate) {
    c.c00 = _mm256_loadu_ps(out), c.c01 = _mm256_loadu_ps(out + 8);
    c.c10 = _mm256_loadu_ps(out + 16), c.c11 = _mm256_loadu_ps(out + 24);
    c.c20 = _mm256_loadu_ps(out + 32), c.c21 = _mm256_loadu_ps(out + 40);
    c.c30 = _mm256_loadu_ps(out + 48), c.c31 = _mm256_loadu_ps(out + 56);
    c.c40 = _mm256_loadu_ps(out + 64), c.c41 = _mm256_loadu_ps(out + 72);
    c.c50 = _mm256_loadu_ps(out + 80), c.c51 = _mm256_loadu_ps(out + 88);
  } else {
    c.c00 = c.c01 = c.c10 = c.c11 = c.c20 = c.c21 = c.c30 = c.c31 = c.c40 = c.c41 = c.c50 = c.c51 = _mm256_setzero_ps();
  }
  const float* const b[kRows] = {a.base[0], a.base[1], a.base[2], a.base[3], a.base[4], a.base[5]};
  const std::int64_t* const off = a.off;
  const std::int64_t steps = a.steps;
  // Four steps a turn: on a core shared with another thread (a virtual
  // machine's), the loop's own instructions cost as much as the FMAs do;
  // unrolled it ran C1's forward pass 3-12% faster there.
  std::int64_t s = 0;
  for (; s + 4 <= steps; s += 4) {
    step(c, b, off[s], step_panel<Indexed>(a, s, kLanes));
    step(c, b, off[s + 1], step_panel<Indexed>(a, s + 1, kLanes));
    step(c, b, off[s + 2], step_panel<Indexed>(a, s + 2, kLanes));
    step(c, b, off[s + 3], step_panel<Indexed>(a, s + 3, kLanes));
  }
  for (; s < steps; ++s) step(c, b, off[s], step_panel<Indexed>(a, s, kLanes));
  _mm256_storeu_ps(out, c.c00), _mm256_storeu_ps(out + 8, c.c01);
  _mm256_storeu_ps(out + 16, c.c10), _mm256_storeu_ps(out + 24, c.c11);
  _mm256_storeu_ps(out + 32, c.c20), _mm256_storeu_ps(out + 40, c.c21);
  _mm256_storeu_ps(out + 48, c.c30), _mm256_storeu_ps(out + 56, c.c31);
  _mm256_storeu_ps(out + 64, c.c40), _mm256_storeu_ps(out + 72, c.c41);
  _mm256_storeu_ps(out + 80, c.c50), _mm256_storeu_ps(out + 88, c.c51);
}

TORVANE_TARGET("avx2,fma") void tile_avx2(const tile_args& a) {
  if (a.panel_at != nullptr) {
    tile_avx2_steps<true>(a);
  } else {
    tile_avx2_steps<false>(a);
  }
}

}  // namespace

tile_kernel avx2_kernel() { return {isa::avx2, kRows, kLanes, tile_avx2, store_rows_avx2, pack_rows_avx2}; }

}  // namespace torvane::direct
#endif
