#include "conv/direct/box.h"

#include <algorithm>
#include <cstring>

namespace torvane::direct {

namespace {

// A box's rows are short (a chunk's run along dim 1 and its halo: 18 floats
// in C2's boxes), so calls to memcpy and memset per row cost more than the
// bytes they move. These runs go in fixed pieces of 32 bytes or less, which
// the compiler moves inline, the last whole piece overlapping the one
// before it.
inline void piece(float* dst, const float* src, std::size_t bytes) { std::memcpy(dst, src, bytes); }

inline void copy_run(float* dst, const float* src, std::int64_t n) {
  if (n >= 8) {
    for (std::int64_t i = 0; i + 8 <= n; i += 8) piece(dst + i, src + i, 32);
    piece(dst + n - 8, src + n - 8, 32);
    return;
  }
  std::int64_t i = 0;
  if (n & 4) piece(dst, src, 16), i = 4;
  if (n & 2) piece(dst + i, src + i, 8), i += 2;
  if (n & 1) dst[i] = src[i];
}

inline void zero_run(float* dst, std::int64_t n) {
  static const float zeros[8] = {};
  if (n >= 8) {
    for (std::int64_t i = 0; i + 8 <= n; i += 8) piece(dst + i, zeros, 32);
    piece(dst + n - 8, zeros, 32);
    return;
  }
  copy_run(dst, zeros, n);
}

}  // namespace

void copy_box(const float* vol, const std::int64_t dims[3], std::int64_t maps, const box& b, float* first) {
  float* dst = first;
  // Along dim 1: the part of the box's rows inside the volume.
  const std::int64_t a = std::clamp<std::int64_t>(-b.lo[0], 0, b.ext[0]);
  const std::int64_t z = std::clamp<std::int64_t>(dims[0] - b.lo[0], a, b.ext[0]);
  const std::int64_t plane = dims[0] * dims[1];
  for (std::int64_t c = 0; c < maps; ++c) {
    const float* map = vol + c * plane * dims[2];
    dst = first + c * b.map_pitch();
    for (std::int64_t k = 0; k < b.ext[2]; ++k) {
      const std::int64_t x3 = b.lo[2] + k;
      for (std::int64_t j = 0; j < b.ext[1]; ++j, dst += b.ext[0]) {
        const std::int64_t x2 = b.lo[1] + j;
        if (x3 < 0 || x3 >= dims[2] || x2 < 0 || x2 >= dims[1] || a == z) {
          zero_run(dst, b.ext[0]);
          continue;
        }
        zero_run(dst, a);
        copy_run(dst + a, map + x3 * plane + x2 * dims[0] + b.lo[0] + a, z - a);
        zero_run(dst + z, b.ext[0] - z);
      }
    }
  }
}

box_view view_box(const float* vol, const std::int64_t dims[3], std::int64_t maps, const box& b, float* copy) {
  bool inside = true;
  for (int i = 0; i < 3; ++i) inside = inside && b.lo[i] >= 0 && b.lo[i] + b.ext[i] <= dims[i];
  if (inside) {
    const std::int64_t row = dims[0], plane = dims[0] * dims[1];
    return {vol + b.lo[0] + row * b.lo[1] + plane * b.lo[2], {row, plane, plane * dims[2]}};
  }
  copy_box(vol, dims, maps, b, copy);
  return {copy, {b.ext[0], b.ext[0] * b.ext[1], b.map_pitch()}};
}

}  // namespace torvane::direct
