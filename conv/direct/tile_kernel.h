// The one micro-kernel of the direct convolution, in one variant per
// instruction set: a register tile of `rows` x `lanes` sums,
//
//   out[r][l] (+)= sum over s = 0 ... steps - 1 of base[r][off[s]] * panel[s][l],
//
// each sum taken in the order of s, in one accumulator. Every pass is this
// product with other meanings: in the forward pass a row is an output
// position, a step one filter tap of one input map (off: where the tap
// lies from the position) and a lane one output map (panel: the packed
// filter); in the filter gradient a row is one tap of one input map, a
// step an output position and a lane an output map (panel: the packed
// output gradient). Rows read their values one at a time (a broadcast), so
// they may lie anywhere: across rows of the volume, at any stride.
//
// Continuing a tile (accumulate) gives the bits of one uninterrupted run
// over all its steps, so callers may split the steps into blocks.
#pragma once

#include <cstdint>

#include "conv/direct/isa.h"
#include "conv/direct/tile_store.h"

namespace torvane::direct {

struct tile_args {
  const float* const* base;  // `rows` pointers
  const std::int64_t* off;   // `steps` offsets, the same for every row
  std::int64_t steps;
  const float* panel;        // steps x lanes
  float* out;                // rows x lanes, row after row
  bool accumulate;           // out holds sums to continue; else they start at 0
};

using tile_fn = void (*)(const tile_args&);

struct tile_kernel {
  isa set;
  int rows;
  int lanes;
  tile_fn run;
  store_fn store;  // of the tiles' sums into the output (tile_store.h)
  pack_fn pack;    // of maps into a panel of lanes (tile_store.h)
};

// The kernel of an instruction set (which the CPU must run) for a pass
// whose tiles' lanes are `maps` maps: of the set's kernels, the one that
// leaves the fewest lanes empty in the last block, the widest of those.
// Without maps, the widest.
tile_kernel kernel_for(isa set, std::int64_t maps = 0);
// The kernel of active_isa().
inline tile_kernel active_kernel(std::int64_t maps) { return kernel_for(active_isa(), maps); }

// Each instruction set's kernel, defined in its own unit.
tile_kernel portable_kernel();
tile_kernel avx2_kernel();
tile_kernel avx512_kernel();
tile_kernel avx512_narrow_kernel();

}  // namespace torvane::direct
