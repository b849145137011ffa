/*
 * Lets a pass read a box of a volume, copying only when it must. view_box points into the volume
 * when the box lies inside along all three dimensions; otherwise copy_box fills the caller's
 * buffer map by map and plane by plane, using the row filler picked for the active instruction
 * set.
 */
#include "conv/direct/box.h"

#include <algorithm>
#include <cstring>

#include "conv/direct/box_rows.h"
#include "conv/direct/isa.h"

namespace torvane::direct {

namespace {

fill_rows_fn active_fill_rows() {
#if TORVANE_DIRECT_X86
  switch (active_isa()) {
    case isa::avx512: return fill_rows_avx512;
    case isa::avx2: return fill_rows_avx2;
    default: break;
  }
#endif
  return fill_rows_portable;
}

void zero(float* dst, std::int64_t n) {
  if (n > 0) std::memset(dst, 0, sizeof(float) * std::size_t(n));
}

}  // namespace

void fill_rows_portable(const box_rows& r) { fill_rows_plain(r); }

void copy_box(const volume_view& v, const box& b, float* first) {
  const fill_rows_fn fill = active_fill_rows();
  const std::int64_t* dims = v.dims;
  // The part of the box inside the volume: along dim 1 of each row, and
  // its rows and planes.
  const std::int64_t a = std::clamp<std::int64_t>(-b.lo[0], 0, b.ext[0]);
  // Bounded below by a, so a row wholly outside gives a == z: for dims[0] = 10 and ext 14, lo = -2
  // gives 2 and 12, lo = 12 gives 0 and 0.
  const std::int64_t z = std::clamp<std::int64_t>(dims[0] - b.lo[0], a, b.ext[0]);
  const std::int64_t j0 = std::clamp<std::int64_t>(-b.lo[1], 0, b.ext[1]);
  // When no row has a float inside, j0 == j1 makes every plane plain zeros, so no source address
  // outside the volume is formed.
  const std::int64_t j1 = a == z ? j0 : std::clamp<std::int64_t>(dims[1] - b.lo[1], j0, b.ext[1]);
  const std::int64_t row = b.ext[0], plane = b.ext[0] * b.ext[1];
  for (std::int64_t c = 0; c < v.maps; ++c) {
    const float* map = v.data + c * v.pitch[2];
    // Floats between count() and map_pitch() stay unwritten.
    float* dst = first + c * b.map_pitch();
    for (std::int64_t k = 0; k < b.ext[2]; ++k, dst += plane) {
      const std::int64_t x3 = b.lo[2] + k;
      if (x3 < 0 || x3 >= dims[2] || j0 == j1) {
        zero(dst, plane);
        continue;
      }
      zero(dst, j0 * row);
      fill({dst + j0 * row, row, map + x3 * v.pitch[1] + (b.lo[1] + j0) * v.pitch[0] + b.lo[0] + a, v.pitch[0], j1 - j0,
            a, z});
      zero(dst + j1 * row, (b.ext[1] - j1) * row);
    }
  }
}

box_view view_box(const volume_view& v, const box& b, float* copy) {
  bool inside = true;
  for (int i = 0; i < 3; ++i) inside = inside && b.lo[i] >= 0 && b.lo[i] + b.ext[i] <= v.dims[i];
  // `copy` stays untouched here, so callers must read through the returned pointer and pitches.
  if (inside) return {v.data + b.lo[0] + v.pitch[0] * b.lo[1] + v.pitch[1] * b.lo[2], {v.pitch[0], v.pitch[1], v.pitch[2]}};
  copy_box(v, b, copy);
  return {copy, {b.ext[0], b.ext[0] * b.ext[1], b.map_pitch()}};
}

}  // namespace torvane::direct
