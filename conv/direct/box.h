// Boxes of a volume that a chunk's windows cover: read in place where
// they lie inside it, else copied with zeros where they reach outside.
#pragma once

#include <cstdint>

namespace torvane::direct {

// Positions lo[i] ... lo[i] + ext[i] - 1 along dims 1-3 of a volume; they
// may reach outside it.
struct box {
  std::int64_t lo[3];
  std::int64_t ext[3];
  std::int64_t count() const { return ext[0] * ext[1] * ext[2]; }
  // Floats between the maps of a copy: an odd number of half cache lines
  // (16 floats), so that the same position of successive maps falls into
  // different sets of the first-level cache.
  std::int64_t map_pitch() const { return (count() + 31) / 32 * 32 + 16; }
};

// One instance of a volume as a pass reads it: its sizes, and where its
// next row (dim 2), plane (dim 3) and map lie; along dim 1 its positions
// are consecutive. A whole instance of an array has pitches dims[0],
// dims[0] * dims[1] and the product of all three; the residues of a
// dilated layer read in place have wider ones (instances.h).
struct volume_view {
  const float* data;
  std::int64_t dims[3];
  std::int64_t pitch[3];
  std::int64_t maps;
};
inline volume_view whole_volume(const float* data, const std::int64_t dims[3], std::int64_t maps) {
  return {data, {dims[0], dims[1], dims[2]}, {dims[0], dims[0] * dims[1], dims[0] * dims[1] * dims[2]}, maps};
}

// dst (box.map_pitch() floats per map, map after map) = the box of every
// map of v, zeros outside it.
void copy_box(const volume_view& v, const box& b, float* dst);

// Where a pass reads a box: in place when it lies inside the volume, else
// in a copy with zeros where it reaches outside.
struct box_view {
  const float* data;      // the box's first position in map 0
  std::int64_t pitch[3];  // the offsets of the next row (dim 2), plane (dim 3) and map
};

// The box of v: read in v itself, or in `copy` (box.map_pitch() * maps
// floats) filled by copy_box.
box_view view_box(const volume_view& v, const box& b, float* copy);

}  // namespace torvane::direct
