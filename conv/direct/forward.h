// The forward convolution straight from the volume:
//
//   Y(y, m, n) = bias(m) + sum over c, f of F(f, c, m) * X(y.*stride - pad + f.*dilation, c, n)
//
// Output positions are cut into fixed chunks (of one instance each); a
// chunk reads the box of X its windows cover in place, or from a copy with
// zeros where the box reaches outside the volume (the pads), and computes
// its outputs as register tiles of positions x maps over every tap of
// every input map, in blocks of steps (tiles.h). Each output sums
// its C * taps products in one fixed order (maps outer, taps inner in
// column-major order), whatever the chunk, tile or thread: the same bits
// at every thread count. Tiles at the volume's faces leave out the taps on
// the pad along dims 2 and 3, and where it pays along dim 1 too
// (tap_classes.h), with the same bits. A dilated layer's residues may be
// its instances, read and written where they lie (instances.h).
//
// Calling side, on the thread that talks to the host:
//   plan = plan_forward(g);  scratch = forward_scratch_bytes(plan, threads) bytes (64-byte aligned);
//   forward(plan, X, F, bias, Y, scratch, threads);
// or, within a loop of its own: pack_forward_filter into the shared block
// once (and copy_padded_at, which copies on one thread where that pays),
// then forward_chunk(plan, ...) for every chunk 0 ... plan.grid.chunks() - 1
// with each worker's own block, whose kept steps class_steps_memo::forget
// clears first. Every element of Y is written.
#pragma once

#include <cstdint>

#include "conv/direct/chunks.h"
#include "conv/direct/geometry.h"
#include "conv/direct/instances.h"
#include "conv/direct/padded.h"
#include "conv/direct/tap_classes.h"
#include "conv/direct/tile_kernel.h"

namespace torvane::direct {

struct forward_plan {
  geometry g;
  tile_kernel kernel;
  chunk_grid grid;             // over the output positions
  std::int64_t map_blocks;     // output maps in blocks of kernel.lanes
  std::int64_t steps;          // C * taps
  std::uint64_t packed_bytes;  // the packed filter, shared by all workers
  std::uint64_t worker_bytes;  // one worker's scratch
  // Tiles at the faces take the taps that reach the volume only
  // (tap_classes.h); none when classes.count() is 0.
  class_layout classes;
  instance_layout instances;   // where X's and Y's instances lie
  padded_instances padded;     // X's instances copied once, where that pays
};

// Sizes only (and the active kernel): the same plan for the same shape.
// X and Y are g's, or those of the layer whose residues g's instances are
// (instances.h).
forward_plan plan_forward(const geometry& g, const chunking& limits = {}, const instance_layout& instances = {});

// packed (plan.packed_bytes) = F in the kernel's panel order.
void pack_forward_filter(const forward_plan& plan, const float* F, float* packed);

// The outputs of one chunk; bias may be null (no bias); store: the
// kernel's own, or another (pass_store). padded: the copies of X's
// instances (copy_padded_at), or null: the chunk copies its own box.
void forward_chunk(const forward_plan& plan, const float* X, const float* packed, const float* padded, const float* bias,
                   float* Y, std::int64_t chunk, void* worker_scratch, store_fn store = nullptr);

// The shared block (the packed filter, then the padded instances) and one
// block per thread.
std::uint64_t forward_scratch_bytes(const forward_plan& plan, int threads);

// The whole pass on `threads` threads of the module's pool.
void forward(const forward_plan& plan, const float* X, const float* F, const float* bias, float* Y, void* scratch,
             int threads);

}  // namespace torvane::direct
