// A box's rows in vectors of 8 floats, each loaded under a mask of the
// floats inside the volume (the rest read as zeros; a masked-off float is
// never touched, so a row may end where the volume's memory does) and
// stored whole: a row's last vector ends at the row's end, overlapping the
// one before it. Rows shorter than a vector go the plain way.
#include "conv/direct/box_rows.h"
#include "conv/direct/isa.h"

#if TORVANE_DIRECT_X86
#include <immintrin.h>

namespace torvane::direct {

TORVANE_TARGET("avx2") void fill_rows_avx2(const box_rows& r) {
  if (r.ext < 8) return fill_rows_plain(r);
  // Loads read from row position `at` through addresses taken as integers:
  // where a row starts outside the volume (a > 0) they lie before the
  // volume's first float, and only masked-off floats lie there.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(r.src) - sizeof(float) * std::uintptr_t(r.a);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i a = _mm256_set1_epi32(int(r.a)), z = _mm256_set1_epi32(int(r.z));
  for (std::int64_t j = 0; j < r.rows; ++j) {
    float* dst = r.dst + j * r.ext;
    const std::uintptr_t row = start + sizeof(float) * std::uintptr_t(j * r.src_stride);
    for (std::int64_t at = 0;; at += 8) {
      if (at + 8 > r.ext) at = r.ext - 8;
      const __m256i i = _mm256_add_epi32(lane, _mm256_set1_epi32(int(at)));
      const __m256i in = _mm256_andnot_si256(_mm256_cmpgt_epi32(a, i), _mm256_cmpgt_epi32(z, i));
      const auto* from = reinterpret_cast<const float*>(row + sizeof(float) * std::uintptr_t(at));
      _mm256_storeu_ps(dst + at, _mm256_maskload_ps(from, in));
      if (at + 8 == r.ext) break;
    }
  }
}

}  // namespace torvane::direct
#endif
