/*
 * Gives access to a box of a volume that may reach past its borders, where elements read as zero.
 * A box wholly inside is viewed in place through the volume's own steps; otherwise it is copied,
 * zero-filled, into the caller's buffer and viewed with the box's steps.
 */
#include "conv/direct/box.h"

#include <algorithm>
#include <cstring>

namespace torvane::direct {

void copy_box(const float* vol, const std::int64_t dims[3], std::int64_t maps, const box& b, float* first) {
  float* dst = first;
  // Along dim 1: the part of the box's rows inside the volume.
  const std::int64_t a = std::clamp<std::int64_t>(-b.lo[0], 0, b.ext[0]);
  // The lower bound a keeps z >= a even when the box misses the volume: lo 12, ext 5, size 10
  // gives a = z = 0, while lo -2 gives a = 2, z = 5.
  const std::int64_t z = std::clamp<std::int64_t>(dims[0] - b.lo[0], a, b.ext[0]);
  const std::int64_t plane = dims[0] * dims[1];
  for (std::int64_t c = 0; c < maps; ++c) {
    const float* map = vol + c * plane * dims[2];
    dst = first + c * b.map_pitch();
    for (std::int64_t k = 0; k < b.ext[2]; ++k) {
      const std::int64_t x3 = b.lo[2] + k;
      for (std::int64_t j = 0; j < b.ext[1]; ++j, dst += b.ext[0]) {
        const std::int64_t x2 = b.lo[1] + j;
        // With a == z no element of the row lies inside, so no source address is formed.
        if (x3 < 0 || x3 >= dims[2] || x2 < 0 || x2 >= dims[1] || a == z) {
          std::fill(dst, dst + b.ext[0], 0.0f);
          continue;
        }
        std::fill(dst, dst + a, 0.0f);
        std::memcpy(dst + a, map + x3 * plane + x2 * dims[0] + b.lo[0] + a, sizeof(float) * static_cast<std::size_t>(z - a));
        std::fill(dst + z, dst + b.ext[0], 0.0f);
      }
    }
  }
}

box_view view_box(const float* vol, const std::int64_t dims[3], std::int64_t maps, const box& b, float* copy) {
  bool inside = true;
  for (int i = 0; i < 3; ++i) inside = inside && b.lo[i] >= 0 && b.lo[i] + b.ext[i] <= dims[i];
  if (inside) {
    const std::int64_t row = dims[0], plane = dims[0] * dims[1];
    // This view aliases vol and leaves copy untouched, so it lasts only as long as the volume's
    // data.
    return {vol + b.lo[0] + row * b.lo[1] + plane * b.lo[2], {row, plane, plane * dims[2]}};
  }
  copy_box(vol, dims, maps, b, copy);
  return {copy, {b.ext[0], b.ext[0] * b.ext[1], b.map_pitch()}};
}

}  // namespace torvane::direct
