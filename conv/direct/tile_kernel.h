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
//
// A run kernel turns the tile around where its rows are one run of
// consecutive positions, base[r] = base[0] + r (a walk of unit steps along
// dim 1 that both reads and writes them together): its lanes hold
// positions, loaded together, and its maps are broadcast from the panel.
// Its sums are the same FMAs in the same order, so the same bits.
#pragma once

#include <cstdint>

#include "conv/direct/isa.h"
#include "conv/direct/tile_store.h"

namespace torvane::direct {

struct tile_args {
  const float* const* base;  // `rows` pointers (a run kernel reads base[0])
  const std::int64_t* off;   // `steps` offsets, the same for every row
  std::int64_t steps;
  const float* panel;        // steps x lanes, or the rows that panel_at picks
  float* out;                // rows x lanes, at sum_at(r, l) of the kernel
  bool accumulate;           // out holds sums to continue; else they start at 0
  // Where step s's lanes lie: panel + panel_at[s] (the steps of a class
  // of taps read the full panel's rows of their taps), or, null, panel +
  // s * lanes.
  const std::int64_t* panel_at = nullptr;
};

// Step s's lanes of a tile's panel: indexed (tile_args::panel_at) or in
// order. Each kernel instantiates its loop for both.
template <bool Indexed>
inline const float* step_panel(const tile_args& a, std::int64_t s, std::int64_t lanes) {
  return Indexed ? a.panel + a.panel_at[s] : a.panel + s * lanes;
}

using tile_fn = void (*)(const tile_args&);

struct tile_kernel {
  isa set;
  int rows;
  int lanes;
  tile_fn run;
  store_fn store;  // of the tiles' sums into the output (tile_store.h)
  pack_fn pack;    // of maps into a panel of lanes (tile_store.h)
  bool runs = false;  // a run kernel, whose rows must be one run (above)
  store_fn stream = store_runs_streaming;  // a run kernel's store past the caches (pass_store)

  // Where the sum of row r, lane l lies in a tile's sums: row after row,
  // or a run kernel's lane after lane.
  std::int64_t sum_at(std::int64_t r, std::int64_t l) const { return runs ? l * rows + r : r * lanes + l; }
};

// The kernel of an instruction set (which the CPU must run) for a pass
// whose tiles' lanes are `maps` maps: of the set's kernels, the one that
// leaves the fewest lanes empty in the last block, the widest of those.
// Without maps, the widest. Where every row of the pass's walks is a whole
// number of runs of `run` positions, consecutive where they are read and
// where they are written (0: not so), the set's run kernel serves if it
// has one whose rows fit them.
tile_kernel kernel_for(isa set, std::int64_t maps = 0, std::int64_t run = 0);
// The kernel of active_isa().
inline tile_kernel active_kernel(std::int64_t maps, std::int64_t run = 0) {
  return kernel_for(active_isa(), maps, run);
}

// The store of a pass's sums into its output: a run kernel's go past the
// caches (its `stream`) where the pass runs on several threads and
// writes at least stream_bytes. There the plain store's reads of the lines
// it is about to write, many last written by other cores, took C1's
// forward at 15 threads 1.48 ms against 1.27 ms; on one thread the
// streamed stores cost it 4% instead. The bits are the same.
constexpr std::uint64_t kStreamBytes = std::uint64_t{8} << 20;
store_fn pass_store(const tile_kernel& k, std::uint64_t output_bytes, int threads,
                    std::uint64_t stream_bytes = kStreamBytes);

// Each instruction set's kernel, defined in its own unit.
tile_kernel portable_kernel();
tile_kernel avx2_kernel();
tile_kernel avx512_kernel();
tile_kernel avx512_narrow_kernel();
tile_kernel avx512_run_kernel();

}  // namespace torvane::direct
