// The register tiles of one chunk of the forward or the transposed pass:
// every position of a walk, times every block of output maps, summed over
// every step. The steps are taken in blocks small enough that the lines of
// the volume a block reads, and its piece of the panel, stay in the
// core's first-level cache (the AVX-512 kernels': its second-level cache)
// while all the chunk's tiles pass over them;
// the tiles' sums wait in a partial block between step blocks. Continuing
// a sum gives the bits of one uninterrupted run, so every output still
// sums its steps in order, in one accumulator.
#pragma once

#include <cstdint>

#include "conv/direct/scratch.h"
#include "conv/direct/lattice.h"
#include "conv/direct/tap_classes.h"
#include "conv/direct/tile_kernel.h"

namespace torvane::direct {

// The steps of the tiles of one class of taps (tap_classes.h): per input
// map `taps` of them, with offsets of the class's own and the rows of
// each block of maps' full panel that they read (null: every row, in
// order).
struct step_class {
  const std::int64_t* off;
  const std::int64_t* panel_at;
  std::int64_t taps;
};

struct tile_job {
  tile_kernel kernel;
  const float* vol;          // where the walk's read offsets point
  lattice walk;              // the positions
  const std::int64_t* off;   // the steps' offsets
  std::int64_t steps;
  std::int64_t step_block;   // steps per block
  const float* panels;       // per block of maps: steps x lanes
  std::int64_t maps;         // output maps (the last block may be short)
  float* out;                // where the walk's write offsets point, for map 0
  std::int64_t map_stride;   // between the output's maps
  const float* bias;         // one per output map, or null
  // Where tiles take the taps of their class only: the classes of the
  // output rows, each class's steps, and the taps of an input map (the
  // steps are whole input maps); else null.
  const tap_classes* classes;
  const step_class* by_class;
  std::int64_t taps;
};

// What run_tiles needs for a chunk of up to `positions` positions and
// `maps` output maps, taken from a worker's scratch (or counted).
struct tile_scratch {
  const float** bases;
  std::int64_t* out_at;
  std::int64_t* tile_class;
  float* partial;
};
tile_scratch take_tile_scratch(scratch_cursor& cursor, const tile_kernel& k, std::int64_t positions, std::int64_t maps);

// Steps per block for a pass of kernel k whose steps are `taps` taps of
// each input map.
std::int64_t step_block(const tile_kernel& k, std::int64_t taps);

void run_tiles(const tile_job& job, const tile_scratch& scratch);

// The sum of no terms, as an output element of map m gets it: 0 plus the
// map's bias (so a bias of -0 gives +0), or 0 without one.
inline float empty_sum(const float* bias, std::int64_t m) { return bias != nullptr ? 0.0f + bias[m] : 0.0f; }

// The step offsets of a pass, input maps outer: off[m * taps + t] =
// off[t] + m * map_stride for the maps after the first.
inline void repeat_for_maps(std::int64_t* off, std::int64_t taps, std::int64_t maps, std::int64_t map_stride) {
  for (std::int64_t m = 1; m < maps; ++m) {
    for (std::int64_t t = 0; t < taps; ++t) off[m * taps + t] = off[t] + m * map_stride;
  }
}


}  // namespace torvane::direct
