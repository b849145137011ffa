#include "conv/direct/tiles.h"

#include <algorithm>

namespace torvane::direct {
namespace {

// About this many steps per block: their volume lines and panel piece
// (here 7 + 7 KiB with 16 lanes) fit the first-level cache together.
constexpr std::int64_t kStepsPerBlock = 112;
// Tiles whose sums are stored together (with 16 lanes and 32 maps, 12 KiB).
constexpr std::int64_t kStoreTiles = 8;

std::int64_t map_blocks(const tile_kernel& k, std::int64_t maps) { return (maps + k.lanes - 1) / k.lanes; }

}  // namespace

tile_scratch take_tile_scratch(scratch_cursor& cursor, const tile_kernel& k, std::int64_t positions, std::int64_t maps) {
  const std::int64_t rows = (positions + k.rows - 1) / k.rows * k.rows;
  tile_scratch s{};
  s.bases = cursor.take<const float*>(rows);
  s.out_at = cursor.take<std::int64_t>(rows);
  s.partial = cursor.take<float>(rows * map_blocks(k, maps) * k.lanes);
  return s;
}

std::int64_t step_block(std::int64_t taps) {
  // Whole input maps per block, so that a block's lines are few and near.
  return taps <= 0 ? 1 : std::max<std::int64_t>(1, kStepsPerBlock / taps) * taps;
}

void run_tiles(const tile_job& job, const tile_scratch& scratch) {
  const float** bases = scratch.bases;
  std::int64_t* out_at = scratch.out_at;
  float* partial = scratch.partial;
  const tile_kernel& k = job.kernel;
  const std::int64_t count = job.walk.count(), tiles = (count + k.rows - 1) / k.rows;
  const std::int64_t blocks = map_blocks(k, job.maps), tile_size = std::int64_t{k.rows} * k.lanes;
  lattice_walk walk(job.walk);
  for (std::int64_t t = 0; t < tiles; ++t) {
    take_rows(walk, job.vol, std::min<std::int64_t>(k.rows, count - t * k.rows), k.rows, bases + t * k.rows,
              out_at + t * k.rows);
  }
  // No step (a phase no tap reaches): the sums of nothing, zeros.
  if (job.steps == 0) std::fill(partial, partial + tiles * blocks * tile_size, 0.0f);
  for (std::int64_t s0 = 0; s0 < job.steps; s0 += job.step_block) {
    const std::int64_t steps = std::min(job.step_block, job.steps - s0);
    for (std::int64_t t = 0; t < tiles; ++t) {
      for (std::int64_t b = 0; b < blocks; ++b) {
        k.run({bases + t * k.rows, job.off + s0, steps, job.panels + (b * job.steps + s0) * k.lanes,
               partial + (t * blocks + b) * tile_size, s0 > 0});
      }
    }
  }
  // A few tiles at a time, one output map after another: the writes run
  // along each map's positions for a while, and the tiles' sums stay in the
  // first-level cache while every map takes its lane of them.
  for (std::int64_t t0 = 0; t0 < tiles; t0 += kStoreTiles) {
    const std::int64_t t1 = std::min(tiles, t0 + kStoreTiles);
    for (std::int64_t m = 0; m < job.maps; ++m) {
      const float* src = partial + (t0 * blocks + m / k.lanes) * tile_size + m % k.lanes;
      float* dst = job.out + m * job.map_stride;
      const float add = job.bias != nullptr ? job.bias[m] : 0.0f;
      for (std::int64_t t = t0; t < t1; ++t, src += blocks * tile_size) {
        const std::int64_t* at = out_at + t * k.rows;
        const std::int64_t rows = std::min<std::int64_t>(k.rows, count - t * k.rows);
        for (std::int64_t r = 0; r < rows; ++r) dst[at[r]] = job.bias != nullptr ? src[r * k.lanes] + add : src[r * k.lanes];
      }
    }
  }
}

}  // namespace torvane::direct
