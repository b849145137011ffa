/*
 * Plans and runs the forward convolution over chunks of output positions. The plan fixes the grid,
 * kernel, tap classes and scratch sizes; the pass then packs the filter, copies padded instances
 * where the plan calls for it, and hands chunks to the workers. Each chunk builds its input
 * offsets in its worker's own block and passes them to run_tiles, which writes Y. The packed
 * filter and padded copies are shared by the workers, so both are complete before the first chunk
 * starts.
 */
#include "conv/direct/forward.h"

#include <algorithm>

#include "conv/direct/tiles.h"
#include "conv/direct/windows.h"
#include "conv/direct/run_chunks.h"

namespace torvane::direct {

forward_plan plan_forward(const geometry& g, const chunking& limits, const instance_layout& instances) {
  forward_plan p{};
  p.g = g;
  p.instances = instances;
  p.grid = output_chunks(g, limits);
  // A chunk reads a box larger than its own positions by the reach of the windows. Where that box
  // exceeds wide_halo times positions times C, the grid is cut again with a larger flops limit,
  // spreading the halo over more outputs.
  const double positions_per_chunk = double(p.grid.size[0] * p.grid.size[1] * p.grid.size[2]);
  if (double(box_floats(g, p.grid)) > limits.wide_halo * positions_per_chunk * double(g.C)) {
    chunking wider = limits;
    wider.flops *= limits.wide_halo_factor;
    p.grid = output_chunks(g, wider);
  }
  p.grid.halve_tail();
  // At unit stride along dim 1 a chunk's rows are read and written as runs,
  // but where tiles of a few positions along dim 1 leave out enough of the
  // taps on its pad (a dilated-context layer's).
  // The classes are made over the layer's own outputs, whose offsets the
  // tiles' rows carry; a run kernel serves only where they leave dim 1 whole.
  const tap_classes classes = forward_tap_classes(layer_geometry(g, instances), active_kernel(g.M).rows);
  const bool along_rows = classes.ranges[0].size() > 1;
  p.kernel = active_kernel(g.M, g.stride[0] == 1 && !along_rows ? p.grid.dim1_run() : 0);
  // Rounds up: with M = 20 and 16 lanes, (20 + 15) / 16 = 2 blocks, the second holding 4 maps.
  p.map_blocks = (g.M + p.kernel.lanes - 1) / p.kernel.lanes;
  p.steps = g.C * taps(g);
  const std::int64_t full = p.map_blocks * p.steps * p.kernel.lanes;
  p.classes = class_layout(classes, g.C, p.kernel.lanes);
  p.packed_bytes = round_to_line(sizeof(float) * std::uint64_t(full));
  const std::int64_t positions = p.grid.size[0] * p.grid.size[1] * p.grid.size[2];
  // A cursor on null only measures. These takes must cover, in size and alignment, what
  // forward_chunk takes from its worker's block, so a change to either belongs in both.
  scratch_cursor count(nullptr);
  class_steps_memo(count, taps(g));
  count.take<std::int64_t>(p.steps);
  count.take<std::int64_t>(p.classes.offset_count);
  count.take<std::int64_t>(taps(g));
  count.take<step_class>(p.classes.count());
  count.take<float>(box_floats(g, p.grid));
  take_tile_scratch(count, p.kernel, positions, g.M);
  p.worker_bytes = count.used();
  const std::int64_t zero[3] = {0, 0, 0};
  // The box spans the windows of all output positions of an instance, so every chunk's own box
  // lies within the one copy.
  p.padded = plan_padded(window_box(g, zero, g.y), g.x, g.C, p.grid, limits,
                         [&](const chunk& c) { return chunk_box(g, c); });
  return p;
}

// A step s = f + taps * c is one (tap, input map) pair; its L weights for consecutive output maps
// lie side by side. With 8 lanes, map 9 goes to block 1, lane 1. Lanes past M are zero, which also
// keeps the read inside F.
void pack_forward_filter(const forward_plan& plan, const float* F, float* packed) {
  const geometry& g = plan.g;
  const std::int64_t L = plan.kernel.lanes;
  for (std::int64_t b = 0; b < plan.map_blocks; ++b) {
    for (std::int64_t s = 0; s < plan.steps; ++s) {
      float* dst = packed + (b * plan.steps + s) * L;
      for (std::int64_t l = 0; l < L; ++l) {
        const std::int64_t m = b * L + l;
        dst[l] = m < g.M ? F[s + plan.steps * m] : 0.0f;
      }
    }
  }
}

void forward_chunk(const forward_plan& plan, const float* X, const float* packed, const float* padded, const float* bias,
                   float* Y, std::int64_t index, void* worker_scratch, store_fn store) {
  const geometry& g = plan.g;
  const chunk c = plan.grid.at(index);
  // What the class steps point into first, at the same places in every chunk.
  scratch_cursor cursor(worker_scratch);
  const std::int64_t T = taps(g);
  class_steps_memo memo(cursor, T);
  std::int64_t* off = cursor.take<std::int64_t>(plan.steps);
  std::int64_t* class_off = cursor.take<std::int64_t>(plan.classes.offset_count);
  std::int64_t* list = cursor.take<std::int64_t>(T);
  step_class* by_class = cursor.take<step_class>(plan.classes.count());
  // Only the chunk's own copy may draw on the cursor here, so the tile scratch after it can move
  // between chunks while the arrays above stay put.
  const box_view v = padded != nullptr ? padded_view(plan.padded, padded, c.n, chunk_box(g, c))
                                            : chunk_view(g, c, instance_volume(g, plan.instances, X, c.n), cursor);
  const tile_scratch tiles = take_tile_scratch(cursor, plan.kernel, c.count(), g.M);
  tap_offsets(g, v, off);
  // tap_offsets has filled the first T entries for one input map; the other maps' entries follow
  // from these, pitch[2] apart per map.
  repeat_for_maps(off, T, g.C, v.pitch[2]);
  const bool classes = plan.classes.count() > 0;
  // The steps are rebuilt only when the offsets, pitch or packed filter differ from those this
  // worker's block was last built for.
  if (classes && !memo.holds(off, T, v.pitch[2], packed)) plan.classes.chunk_steps(off, class_off, list, by_class);

  lattice walk{};
  const output_place out = instance_output(g, plan.instances, c.n);
  output_lattice(g, c, v, out, walk);
  tile_kernel k = plan.kernel;
  if (store != nullptr) k.store = store;
  run_tiles({k, v.data, walk, off, plan.steps, step_block(k, T), packed, g.M, Y + out.instance, out.map_stride, bias,
             classes ? &plan.classes.classes : nullptr, classes ? by_class : nullptr, T},
            tiles);
}

// The sum follows the layout forward cuts from scratch: packed filter, padded copies, then the
// workers' blocks.
std::uint64_t forward_scratch_bytes(const forward_plan& plan, int threads) {
  return plan.packed_bytes + plan.padded.bytes_at(threads) + std::uint64_t(threads) * plan.worker_bytes;
}

void forward(const forward_plan& plan, const float* X, const float* F, const float* bias, float* Y, void* scratch,
             int threads) {
  auto* block = static_cast<unsigned char*>(scratch);
  auto* packed = reinterpret_cast<float*>(block);
  pack_forward_filter(plan, F, packed);
  const float* padded = copy_padded_at(plan.padded, block + plan.packed_bytes, threads,
                                       [&](std::int64_t n) { return instance_volume(plan.g, plan.instances, X, n); });
  unsigned char* workers = block + plan.packed_bytes + plan.padded.bytes_at(threads);
  const store_fn store = pass_store(plan.kernel, sizeof(float) * std::uint64_t(output_positions(plan.g) * plan.g.M * plan.g.N),
                                    threads);
  // Scratch arrives with unknown contents, and the memo reads what is kept in each worker's block.
  // Without this clearing before the loop, a first chunk could take leftover bytes for its class
  // steps.
  forget_class_steps(workers, plan.worker_bytes, threads);
  run_chunks(plan.grid.chunks(), threads, workers, plan.worker_bytes,
             [&](std::int64_t i, unsigned char* worker) { forward_chunk(plan, X, packed, padded, bias, Y, i, worker, store); });
}

}  // namespace torvane::direct
