// The rows of a box's copy (copy_box), in one variant per instruction set:
// `rows` rows of `ext` floats one after another from dst, row r holding
// zeros before a, then the volume's src[r * src_stride + i - a] for
// i = a ... z - 1, then zeros. A box's rows are short (a chunk's run along
// dim 1 and its halo: 18 floats in C2's boxes, 36 in D1's), so the copy
// takes whole rows at a time, in vectors or (the plain variant) in fixed
// pieces of 32 bytes or less: calls to memcpy and memset per row cost more
// than the bytes they move.
#pragma once

#include <cstdint>
#include <cstring>

namespace torvane::direct {

struct box_rows {
  float* dst;
  std::int64_t ext;         // floats per row of dst
  const float* src;         // row 0's first float inside the volume (at a)
  std::int64_t src_stride;  // between the rows in the volume
  std::int64_t rows;
  std::int64_t a, z;        // the part of each row inside the volume
};

using fill_rows_fn = void (*)(const box_rows&);

void fill_rows_portable(const box_rows& r);
// For CPUs that run AVX2 or AVX-512F (defined where TORVANE_DIRECT_X86).
void fill_rows_avx2(const box_rows& r);
void fill_rows_avx512(const box_rows& r);

// Pieces the compiler moves inline, the last whole piece overlapping the
// one before it; compiled for AVX2 a piece of 32 bytes is one move.
inline void copy_floats(float* dst, const float* src, std::int64_t n) {
  if (n >= 8) {
    for (std::int64_t i = 0; i + 8 < n; i += 8) std::memcpy(dst + i, src + i, 32);
    std::memcpy(dst + n - 8, src + n - 8, 32);
    return;
  }
  std::int64_t i = 0;
  if (n & 4) std::memcpy(dst, src, 16), i = 4;
  if (n & 2) std::memcpy(dst + i, src + i, 8), i += 2;
  if (n & 1) dst[i] = src[i];
}

inline void zero_floats(float* dst, std::int64_t n) {
  static const float zeros[8] = {};
  if (n >= 8) {
    for (std::int64_t i = 0; i + 8 < n; i += 8) std::memcpy(dst + i, zeros, 32);
    std::memcpy(dst + n - 8, zeros, 32);
    return;
  }
  copy_floats(dst, zeros, n);
}

inline void fill_rows_plain(const box_rows& r) {
  float* dst = r.dst;
  const float* src = r.src;
  for (std::int64_t j = 0; j < r.rows; ++j, dst += r.ext, src += r.src_stride) {
    zero_floats(dst, r.a);
    copy_floats(dst + r.a, src, r.z - r.a);
    zero_floats(dst + r.z, r.ext - r.z);
  }
}

}  // namespace torvane::direct
