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

// dst (box.map_pitch() floats per map, map after map) = the box of `maps`
// maps of one instance of a volume of sizes dims, zeros outside it.
void copy_box(const float* vol, const std::int64_t dims[3], std::int64_t maps, const box& b, float* dst);

// Where a pass reads a box: in place when it lies inside the volume, else
// in a copy with zeros where it reaches outside.
struct box_view {
  const float* data;      // the box's first position in map 0
  std::int64_t pitch[3];  // the offsets of the next row (dim 2), plane (dim 3) and map
};

// The box of one instance of a volume: the volume itself, or `copy`
// (box.map_pitch() * maps floats) filled by copy_box.
box_view view_box(const float* vol, const std::int64_t dims[3], std::int64_t maps, const box& b, float* copy);

}  // namespace torvane::direct
