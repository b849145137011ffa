// The transposed convolution straight from its input, which is both the
// data gradient of the convolution and the forward pass of the transposed
// layer:
//
//   dX(x, c, n) = bias(c) + sum of F(f, c, m) * dY(y, m, n) over m, f, y with y.*stride - pad + f.*dilation = x
//
// gathered by owner: volume positions are cut into fixed chunks, and each
// element is computed, and written once, by the chunk that holds it. A
// chunk reads the box of dY its elements reach in place, or from a copy
// with zeros where it reaches outside. Along
// each dim the positions x fall into `stride` residues; positions of one
// residue class (a phase) meet dY through the same taps, at y = (x + pad -
// f * dilation) / stride, so each phase is a convolution of stride 1 with
// its own taps, run by the forward pass's kernel with input maps m outer,
// taps inner. A chunk runs only the phases its own positions have; the
// positions of residues no tap meets (a stride beyond the filter's
// reach) hold the bias alone. Each element's sum has a fixed order
// whatever the chunk, tile or thread. At unit strides, tiles at the faces
// leave out their taps beyond dY along dims 2 and 3 (tap_classes.h), with
// the same bits.
//
// Calling side: plan = plan_transposed(g); scratch of
// transposed_scratch_bytes(plan, threads) bytes; transposed(plan, dY, F, bias, dX, scratch, threads),
// or pack_transposed_filter once (and copy_padded_at, which copies on one
// thread where that pays) and transposed_chunk for every chunk, each worker's block
// cleared first by class_steps_memo::forget.
// Every element of dX is written.
#pragma once

#include <cstdint>
#include <vector>

#include "conv/direct/chunks.h"
#include "conv/direct/geometry.h"
#include "conv/direct/padded.h"
#include "conv/direct/tap_classes.h"
#include "conv/direct/tile_kernel.h"

namespace torvane::direct {

struct transposed_plan {
  geometry g;
  tile_kernel kernel;
  chunk_grid grid;         // over the volume positions
  std::int64_t map_blocks; // the volume's maps C in blocks of kernel.lanes
  // Along dim i, the residues r below min(stride, x[i]) (no position has
  // a higher one) that some tap meets, ascending: residue[i][k], with the
  // taps f whose (r + pad - f * dilation) is a multiple of the stride,
  // taps[i][first[i][k]] ... taps[i][first[i][k + 1] - 1], ascending. The
  // other residues meet no tap. At most one entry per tap, so that a
  // stride far beyond the filter costs nothing here.
  std::vector<std::int64_t> residue[3];
  std::vector<std::int64_t> taps[3];
  std::vector<std::int64_t> first[3];
  std::int64_t max_steps;  // M times the most taps of a phase
  std::uint64_t packed_bytes;
  std::uint64_t worker_bytes;
  // At unit strides (one phase), tiles at the faces take the taps that
  // reach dY only (tap_classes.h); none when classes.count() is 0.
  class_layout classes;
  padded_instances padded;  // dY's instances copied once, where that pays
};

transposed_plan plan_transposed(const geometry& g, const chunking& limits = {});

void pack_transposed_filter(const transposed_plan& plan, const float* F, float* packed);

// bias (C values) may be null; store: the kernel's own, or another
// (pass_store). padded: the copies of dY's instances (copy_padded_at), or
// null: the chunk copies its own box.
void transposed_chunk(const transposed_plan& plan, const float* dY, const float* packed, const float* padded,
                      const float* bias, float* dX, std::int64_t chunk, void* worker_scratch, store_fn store = nullptr);

std::uint64_t transposed_scratch_bytes(const transposed_plan& plan, int threads);

void transposed(const transposed_plan& plan, const float* dY, const float* F, const float* bias, float* dX,
                void* scratch, int threads);

}  // namespace torvane::direct
