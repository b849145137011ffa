// The fixed chunks a pass is cut into: ranges of positions of one
// instance, whose sizes depend on the shape only.
#pragma once

#include <cstdint>

namespace torvane::direct {

// How large a pass's chunks may grow: at most `flops` floating-point
// operations, and less where the pass would then have fewer than
// min_chunks chunks to share out among the threads, but not below
// min_flops; a box of at most box_bytes, and outputs (all maps) of at most
// sum_bytes. Tests shrink them. At 2^25 flops C1's chunks are 32 x 8 x 4
// positions, whose boxes copy 17% less halo than those of 2^24 (D1's 25%
// less): its backward passes and D1's forward gain 2-6% at 15 threads.
//
// The forward pass's chunks may carry wide_halo_factor times `flops` where
// chunks of `flops` would copy more than wide_halo box positions per
// output position: small volumes with wide halos, as the residues of a
// dilated-context layer (4 x 4 positions along dims 2 and 3, whose
// chunks of 32 x 2 x 2 copy 6 per position, and 3.4 as whole instances:
// D2's forward at one thread 19.2 -> 18.0 ms). C1's and D1's copy 2 and
// 3.4, and their forward passes measured level with chunks of 4 times the
// flops.
struct chunking {
  double flops = double(1 << 25);
  double min_flops = double(1 << 20);
  double min_chunks = 64;
  std::int64_t box_bytes = std::int64_t{1} << 20;
  std::int64_t sum_bytes = std::int64_t{1} << 18;
  double wide_halo = 4;
  double wide_halo_factor = 4;
  // Most bytes of the whole instances that a pass may copy once instead of
  // its chunks' boxes (padded.h); 0: never.
  std::int64_t padded_bytes = std::int64_t{4} << 20;

  // The flops a chunk of a pass of `total` flops may carry.
  double chunk_flops(double total) const {
    const double share = total / min_chunks;
    return share < flops ? (share > min_flops ? share : min_flops) : flops;
  }
};

// A range of positions [lo, hi) along dims 1-3 of one instance.
struct chunk {
  std::int64_t n;
  std::int64_t lo[3];
  std::int64_t hi[3];
  std::int64_t count() const { return (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]); }
};

// The chunks of N instances of positions dims: size[i] positions along
// dim i each (the last ones shorter), dim 1 varying fastest; the last
// `halved` of them each cut in two along dim 3 (or 2), so that the threads
// end a pass on smaller pieces.
struct chunk_grid {
  std::int64_t dims[3];
  std::int64_t size[3];
  std::int64_t count[3];
  std::int64_t N;
  std::int64_t halved = 0;

  std::int64_t chunks() const { return whole_chunks() + halved; }
  chunk at(std::int64_t index) const;
  // Cuts the last quarter of the chunks in two (along dim 3, else dim 2;
  // none where both hold one position): a pass handed out in index order
  // ends on half-size chunks, which even out the threads' last rounds.
  // Dim 1, along which tiles and stores run, stays whole.
  void halve_tail();
  // The largest length that every chunk's extent along dim 1 is a
  // multiple of (0 without positions).
  std::int64_t dim1_run() const;

 private:
  std::int64_t whole_chunks() const { return count[0] * count[1] * count[2] * N; }
  chunk whole_at(std::int64_t index) const;
  // Where halve_tail cuts: dim 3, or dim 2 where the chunks hold one plane.
  int cut_dim() const { return size[2] >= 2 ? 2 : 1; }
};

// The grid whose chunks are as large as `fits` allows: whole instances
// cut along dims 3 and 2 in turn, the longer first, then along dim 1, down
// to one position; then evened out. fits(size) says whether a chunk of
// that size may be taken; a chunk of one position always is.
template <typename Fits>
chunk_grid split(const std::int64_t dims[3], std::int64_t N, Fits fits) {
  chunk_grid grid{{dims[0], dims[1], dims[2]}, {dims[0], dims[1], dims[2]}, {1, 1, 1}, N};
  for (int i = 0; i < 3; ++i) grid.size[i] = dims[i] > 0 ? dims[i] : 1;
  // Halve the longer of dims 2 and 3 (dim 3 when even), so that chunks stay
  // thick along both and their boxes add few rows and planes of halo to
  // copy; dim 1, along which the tiles and the stores run, last.
  while (!fits(grid.size)) {
    int i = grid.size[2] >= grid.size[1] ? 2 : 1;
    if (grid.size[i] == 1) i = 3 - i;
    if (grid.size[i] == 1) i = 0;
    if (grid.size[i] == 1) break;
    grid.size[i] = (grid.size[i] + 1) / 2;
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
