#include "conv/direct/tiles.h"

#include <algorithm>

namespace torvane::direct {
namespace {

// About this many steps per block: their volume lines and panel piece
// (here 7 + 7 KiB with 16 lanes) fit the first-level cache together.
constexpr std::int64_t kStepsPerBlock = 112;
// The AVX-512 kernels' tiles take up to 8 times as many steps a block,
// whose panel piece (112 KiB with 32 lanes) the second-level cache holds:
// each block loads and stores a tile's sums (1 KiB) once, and on a Zen 5
// core that cost more than reading the panel from there. It takes C2's,
// C1's and D1's steps (864, 432 and 432) in one block: their forward
// passes went 3.4%, 2% and 6% faster at one thread, C2's dX 7% and D1's
// 3%. The AVX2 kernel's tiles, of 384 bytes, gained nothing from it.
constexpr std::int64_t kStepsPerBlockAvx512 = 896;
// Tiles whose sums are stored together (with 16 lanes and 32 maps, 12 KiB).
constexpr std::int64_t kStoreTiles = 8;
// At most this many runs of consecutive output positions among them, and
// their sums are stored run by run; more, and the breaks cost more than the
// turn-around saves.
constexpr std::int64_t kMostStoreRuns = 4;

std::int64_t map_blocks(const tile_kernel& k, std::int64_t maps) { return (maps + k.lanes - 1) / k.lanes; }

}  // namespace

tile_scratch take_tile_scratch(scratch_cursor& cursor, const tile_kernel& k, std::int64_t positions, std::int64_t maps) {
  const std::int64_t rows = (positions + k.rows - 1) / k.rows * k.rows;
  tile_scratch s{};
  s.bases = cursor.take<const float*>(rows);
  s.out_at = cursor.take<std::int64_t>(rows);
  s.tile_class = cursor.take<std::int64_t>(rows / k.rows);
  s.partial = cursor.take<float>(rows * map_blocks(k, maps) * k.lanes);
  return s;
}

std::int64_t step_block(const tile_kernel& k, std::int64_t taps) {
  const std::int64_t most = k.set == isa::avx512 ? kStepsPerBlockAvx512 : kStepsPerBlock;
  // Whole input maps per block, so that a block's lines are few and near.
  return taps <= 0 ? 1 : std::max<std::int64_t>(1, most / taps) * taps;
}

namespace {

// One chunk's tiles, with what their stores need.
struct tile_run {
  const tile_job& job;
  const tile_scratch& scratch;
  std::int64_t count, blocks, tile_size;

  std::int64_t rows_of(std::int64_t t) const { return std::min<std::int64_t>(job.kernel.rows, count - t * job.kernel.rows); }

  // Stores the sums of tiles [t0, t1). Where their rows fall into a few
  // runs of consecutive positions in the output (mostly one), the kernel's
  // store turns each run's blocks of lanes around at once; else one output
  // map after another, row by row.
  void store(std::int64_t t0, std::int64_t t1) const {
    const tile_kernel& k = job.kernel;
    const std::int64_t* at = scratch.out_at + t0 * k.rows;
    const std::int64_t rows = (t1 - t0 - 1) * k.rows + rows_of(t1 - 1);
    std::int64_t breaks = 0;
    for (std::int64_t r = 1; r < rows && breaks < kMostStoreRuns; ++r) breaks += at[r] != at[r - 1] + 1;
    if (breaks < kMostStoreRuns) {
      for (std::int64_t r0 = 0, r1 = 1; r0 < rows; r0 = r1++) {
        while (r1 < rows && at[r1] == at[r1 - 1] + 1) ++r1;
        store_run(t0 * k.rows + r0, r1 - r0);
      }
      return;
    }
    for (std::int64_t m = 0; m < job.maps; ++m) {
      const float* src = scratch.partial + (t0 * blocks + m / k.lanes) * tile_size;
      const std::int64_t lane = m % k.lanes;
      float* dst = job.out + m * job.map_stride;
      const float add = job.bias != nullptr ? job.bias[m] : 0.0f;
      for (std::int64_t t = t0; t < t1; ++t, src += blocks * tile_size) {
        const std::int64_t* at_t = scratch.out_at + t * k.rows;
        const std::int64_t n = rows_of(t);
        // Without a bias the sums go as they are (a -0 stays -0).
        if (job.bias == nullptr) {
          for (std::int64_t r = 0; r < n; ++r) dst[at_t[r]] = src[k.sum_at(r, lane)];
        } else {
          for (std::int64_t r = 0; r < n; ++r) dst[at_t[r]] = src[k.sum_at(r, lane)] + add;
        }
      }
    }
  }

  // Rows [row, row + rows) of the chunk, consecutive in the output.
  void store_run(std::int64_t row, std::int64_t rows) const {
    const tile_kernel& k = job.kernel;
    const std::int64_t tile = row / k.rows;
    for (std::int64_t b = 0; b < blocks; ++b) {
      k.store({scratch.partial + (tile * blocks + b) * tile_size, blocks * tile_size, k.rows, k.lanes,
               static_cast<int>(row % k.rows), rows, std::min<std::int64_t>(k.lanes, job.maps - b * k.lanes),
               job.out + b * k.lanes * job.map_stride + scratch.out_at[row], job.map_stride,
               job.bias != nullptr ? job.bias + b * k.lanes : nullptr});
    }
  }
};

}  // namespace

void run_tiles(const tile_job& job, const tile_scratch& scratch) {
  const float** bases = scratch.bases;
  float* partial = scratch.partial;
  const tile_kernel& k = job.kernel;
  const std::int64_t count = job.walk.count(), tiles = (count + k.rows - 1) / k.rows;
  const tile_run run{job, scratch, count, map_blocks(k, job.maps), std::int64_t{k.rows} * k.lanes};
  lattice_walk walk(job.walk);
  for (std::int64_t t = 0; t < tiles; ++t) {
    take_rows(walk, job.vol, run.rows_of(t), k.rows, bases + t * k.rows, scratch.out_at + t * k.rows);
    if (job.by_class != nullptr) scratch.tile_class[t] = job.classes->class_of(scratch.out_at + t * k.rows, run.rows_of(t));
  }
  // No step: the sums of nothing.
  if (job.steps == 0) {
    for (std::int64_t m = 0; m < job.maps; ++m) {
      const float value = empty_sum(job.bias, m);
      float* dst = job.out + m * job.map_stride;
      for (std::int64_t r = 0; r < count; ++r) dst[scratch.out_at[r]] = value;
    }
    return;
  }
  for (std::int64_t s0 = 0; s0 < job.steps; s0 += job.step_block) {
    const std::int64_t steps = std::min(job.step_block, job.steps - s0);
    const bool last = s0 + steps == job.steps;
    // In the last block a few tiles' sums are stored as soon as they are
    // whole, while they are still in the first-level cache.
    for (std::int64_t t0 = 0; t0 < tiles; t0 += kStoreTiles) {
      const std::int64_t t1 = std::min(tiles, t0 + kStoreTiles);
      for (std::int64_t t = t0; t < t1; ++t) {
        for (std::int64_t b = 0; b < run.blocks; ++b) {
          float* sums = partial + (t * run.blocks + b) * run.tile_size;
          if (job.by_class == nullptr) {
            k.run({bases + t * k.rows, job.off + s0, steps, job.panels + (b * job.steps + s0) * k.lanes, sums, s0 > 0});
            continue;
          }
          // The block's input maps, over the class's taps.
          const step_class& c = job.by_class[scratch.tile_class[t]];
          const std::int64_t first = s0 / job.taps * c.taps;
          const float* panel = job.panels + b * job.steps * k.lanes;
          if (c.panel_at == nullptr) panel += first * k.lanes;
          k.run({bases + t * k.rows, c.off + first, steps / job.taps * c.taps, panel, sums, s0 > 0,
                 c.panel_at != nullptr ? c.panel_at + first : nullptr});
        }
      }
      if (last) run.store(t0, t1);
    }
  }
}

}  // namespace torvane::direct
