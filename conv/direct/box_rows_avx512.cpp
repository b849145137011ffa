// A box's rows in vectors of 16 floats: the part inside the volume in
// whole vectors, the last one ending at the part's end and overlapping the
// one before it, and the zeros beside it in masked stores. Only a part
// shorter than a vector is loaded under a mask (the floats past it are
// then never touched). Loading every vector under a mask of the floats
// inside the volume, zeros elsewhere, took D1's copies 2.3 times as long
// on a Zen 5 core.
#include "conv/direct/box_rows.h"
#include "conv/direct/isa.h"

#if TORVANE_DIRECT_X86
#include <immintrin.h>

namespace torvane::direct {
namespace {

// The first n floats of a vector (0 <= n <= 16).
inline __mmask16 first(std::int64_t n) { return static_cast<__mmask16>((1u << n) - 1u); }

TORVANE_TARGET("avx512f") inline void zero_span(float* dst, std::int64_t n) {
  const __m512 zero = _mm512_setzero_ps();
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(dst + i, zero);
  if (i < n) _mm512_mask_storeu_ps(dst + i, first(n - i), zero);
}

TORVANE_TARGET("avx512f") inline void copy_span(float* dst, const float* src, std::int64_t n) {
  if (n < 16) {
    if (n > 0) _mm512_mask_storeu_ps(dst, first(n), _mm512_maskz_loadu_ps(first(n), src));
    return;
  }
  for (std::int64_t i = 0; i + 16 < n; i += 16) _mm512_storeu_ps(dst + i, _mm512_loadu_ps(src + i));
  _mm512_storeu_ps(dst + n - 16, _mm512_loadu_ps(src + n - 16));
}

}  // namespace

TORVANE_TARGET("avx512f") void fill_rows_avx512(const box_rows& r) {
  // In locals: the stores could otherwise write the fields, to the compiler.
  float* dst = r.dst;
  const float* src = r.src;
  const std::int64_t ext = r.ext, stride = r.src_stride, rows = r.rows, a = r.a, z = r.z;
  for (std::int64_t j = 0; j < rows; ++j, dst += ext, src += stride) {
    zero_span(dst, a);
    copy_span(dst + a, src, z - a);
    zero_span(dst + z, ext - z);
  }
}

}  // namespace torvane::direct
#endif
