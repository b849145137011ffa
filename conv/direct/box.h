// The pieces the passes share: boxes of a volume copied with zeros where
// they reach outside it, and the fixed chunks a pass is cut into.
#pragma once

#include <cstdint>

namespace torvane::direct {

// Positions lo[i] ... lo[i] + ext[i] - 1 along dims 1-3 of a volume; they
// may reach outside it.
struct box {
  std::int64_t lo[3];
  std::int64_t ext[3];
  std::int64_t count() const { return ext[0] * ext[1] * ext[2]; }
};

// dst (box.count() floats per map, map after map) = the box of `maps`
// maps of one instance of a volume of sizes dims, zeros outside it.
void copy_box(const float* vol, const std::int64_t dims[3], std::int64_t maps, const box& b, float* dst);

// How large a pass's chunks may grow: about `flops` floating-point
// operations (enough to hide the box copy, small enough to share out among
// the threads), a box of at most box_bytes, and outputs (all maps) of at
// most sum_bytes. Tests shrink them.
struct chunking {
  double flops = double(1 << 24);
  std::int64_t box_bytes = std::int64_t{1} << 20;
  std::int64_t sum_bytes = std::int64_t{1} << 18;
};

// Where a pass reads a box: in place when it lies inside the volume, else
// in a copy with zeros where it reaches outside.
struct box_view {
  const float* data;      // the box's first position in map 0
  std::int64_t pitch[3];  // the offsets of the next row (dim 2), plane (dim 3) and map
};

// The box of one instance of a volume: the volume itself, or `copy`
// (box.count() * maps floats) filled by copy_box.
box_view view_box(const float* vol, const std::int64_t dims[3], std::int64_t maps, const box& b, float* copy);

// A range of positions [lo, hi) along dims 1-3 of one instance.
struct chunk {
  std::int64_t n;
  std::int64_t lo[3];
  std::int64_t hi[3];
  std::int64_t count() const { return (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]); }
};

// The chunks of N instances of positions dims: size[i] positions along
// dim i each (the last ones shorter), dim 1 varying fastest.
struct chunk_grid {
  std::int64_t dims[3];
  std::int64_t size[3];
  std::int64_t count[3];
  std::int64_t N;

  std::int64_t chunks() const { return count[0] * count[1] * count[2] * N; }
  chunk at(std::int64_t index) const;
};

// The grid whose chunks are as large as `fits` allows: whole instances
// cut along dim 3 first, then dim 2, then dim 1, down to one position;
// then evened out. fits(size) says whether a chunk of that size may be
// taken; a chunk of one position always is.
template <typename Fits>
chunk_grid split(const std::int64_t dims[3], std::int64_t N, Fits fits) {
  chunk_grid grid{{dims[0], dims[1], dims[2]}, {dims[0], dims[1], dims[2]}, {1, 1, 1}, N};
  for (int i = 0; i < 3; ++i) grid.size[i] = dims[i] > 0 ? dims[i] : 1;
  for (int i = 2; i >= 0; --i) {
    while (grid.size[i] > 1 && !fits(grid.size)) grid.size[i] = (grid.size[i] + 1) / 2;
    if (fits(grid.size)) break;
  }
  for (int i = 0; i < 3; ++i) {
    if (dims[i] <= 0) {
      grid.count[i] = 0;
      grid.size[i] = 1;
      continue;
    }
    grid.count[i] = (dims[i] + grid.size[i] - 1) / grid.size[i];
    grid.size[i] = (dims[i] + grid.count[i] - 1) / grid.count[i];
  }
  return grid;
}

}  // namespace torvane::direct

namespace torvane::direct {

// The step offsets of a pass, input maps outer: off[m * taps + t] =
// off[t] + m * map_stride for the maps after the first.
inline void repeat_for_maps(std::int64_t* off, std::int64_t taps, std::int64_t maps, std::int64_t map_stride) {
  for (std::int64_t m = 1; m < maps; ++m) {
    for (std::int64_t t = 0; t < taps; ++t) off[m * taps + t] = off[t] + m * map_stride;
  }
}

// Takes pieces of a block of scratch, each on a 64-byte boundary; with a
// null block it only counts the bytes (start from nullptr, read used()).
class scratch_cursor {
 public:
  explicit scratch_cursor(void* block) : at_(static_cast<unsigned char*>(block)) {}
  template <typename T>
  T* take(std::int64_t count) {
    const std::uint64_t bytes = (static_cast<std::uint64_t>(count) * sizeof(T) + 63) / 64 * 64;
    T* piece = at_ == nullptr ? nullptr : reinterpret_cast<T*>(at_ + used_);
    used_ += bytes;
    return piece;
  }
  std::uint64_t used() const { return used_; }

 private:
  unsigned char* at_;
  std::uint64_t used_ = 0;
};

// Scratch blocks for the workers of a pass: a block of `shared` bytes,
// then one of `per_worker` bytes per thread, all on 64-byte boundaries
// when the whole starts on one.
inline std::uint64_t round_to_line(std::uint64_t bytes) { return (bytes + 63) / 64 * 64; }

}  // namespace torvane::direct
