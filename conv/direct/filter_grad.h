// The filter gradient straight from the volumes:
//
//   dF(f, c, m) = sum over n, y of X(y.*stride - pad + f.*dilation, c, n) * dY(y, m, n)
//
// a reduction along output positions. The positions are cut into the
// forward pass's chunks, and consecutive chunks into fixed groups; a group
// sums its chunks' positions in order into partial sums of its own (rows
// of the register tile are taps of one input map, lanes output maps), and
// the groups' partial sums are then added in group order (on one thread,
// each to a running sum as soon as it is done). Both cuts depend on the
// sizes only: the same bits at every thread count.
//
// Where the volume's maps fill whole tiles and taps reach into the pad
// along dims 2 or 3, a tile's rows are maps at one tap, and it leaves out
// the positions where that tap reads the pad there: terms of a zero, whose
// absence keeps every sum's bits (each sum still runs over its positions
// in order; a sum starts at +0, so a -0 term never changes it).
//
// Calling side: plan = plan_filter_grad(g); scratch of
// filter_grad_scratch_bytes(plan, threads) bytes; filter_grad(plan, X, dY, dF, scratch, threads).
// Or, within a loop of its own: filter_grad_group for every group
// 0 ... plan.groups - 1, each into its own partial block, then
// filter_grad_reduce. Every element of dF is written.
#pragma once

#include <cstdint>

#include "conv/direct/chunks.h"
#include "conv/direct/geometry.h"
#include "conv/direct/padded.h"
#include "conv/direct/tile_kernel.h"

namespace torvane::direct {

struct filter_grad_plan {
  geometry g;
  tile_kernel kernel;
  chunk_grid grid;                // the forward pass's chunks
  std::int64_t map_blocks;        // output maps in blocks of kernel.lanes
  std::int64_t row_tiles;         // the C * taps pairs (c, f) in tiles of kernel.rows
  // The pairs' order in the tiles: c fastest (a tile's rows share their
  // tap, and it takes only the positions where the tap reaches the
  // volume along dims 2 and 3), or f fastest (dF's own order).
  bool maps_inner;
  std::int64_t groups;            // of chunks_per_group consecutive chunks (the last may have fewer)
  std::int64_t chunks_per_group;
  std::uint64_t partial_bytes;    // one group's partial sums
  std::uint64_t worker_bytes;     // one worker's scratch
  padded_instances padded;        // X's instances copied once, where that pays
};

filter_grad_plan plan_filter_grad(const geometry& g, const chunking& limits = {});

// The partial sums of one group (partial: plan.partial_bytes). padded:
// the copies of X's instances (copy_padded_at), or null: each chunk copies
// its own box.
void filter_grad_group(const filter_grad_plan& plan, const float* X, const float* padded, const float* dY,
                       std::int64_t group, float* partial, void* worker_scratch);

// dF = the groups' partial sums (group after group, plan.partial_bytes
// apart from partials on) added in group order.
void filter_grad_reduce(const filter_grad_plan& plan, const float* partials, float* dF, int threads);

// The groups' partial sums, the padded instances and one block per thread.
std::uint64_t filter_grad_scratch_bytes(const filter_grad_plan& plan, int threads);

void filter_grad(const filter_grad_plan& plan, const float* X, const float* dY, float* dF, void* scratch,
                 int threads);

}  // namespace torvane::direct
