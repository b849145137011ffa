// Whole instances of a volume copied once a pass, with the zeros of their
// pads, where the pass's chunks would copy their boxes' halos many times
// over: a small volume with pads, whose chunks are small for the threads'
// sake (C2's chunks of 16 x 4 x 2 positions copy boxes of 18 x 6 x 4, 3.4
// times their size). The chunks then read their boxes in place in the
// copy: the same floats at the same offsets, so the same bits.
//
// On one thread only. At 15 threads C2's backward pass took 1.50 ms so,
// against 1.15 ms with the chunks' own copies: a chunk then reads its box
// where another core wrote it, where its own copy is in its own caches.
#pragma once

#include <cstdint>
#include <functional>

#include "conv/direct/box.h"
#include "conv/direct/chunks.h"

namespace torvane::direct {

struct padded_instances {
  box whole;                // one instance's box, which holds every chunk's
  std::int64_t maps = 0;
  std::int64_t N = 0;
  std::uint64_t bytes = 0;  // of the N copies; 0: the chunks copy their own boxes
  std::int64_t instance_floats() const { return whole.map_pitch() * maps; }
  // The bytes, in whole cache lines, of the copies that a pass on
  // `threads` threads makes.
  std::uint64_t bytes_at(int threads) const { return threads == 1 ? (bytes + 63) / 64 * 64 : 0; }
};

// The copies of a pass over `grid` whose chunk c reads box_of(c) of a
// volume of dims positions and `maps` maps, where they pay: within
// limits.padded_bytes, and less than half of what the chunks' own copies
// (of the boxes that reach outside the volume) would copy.
padded_instances plan_padded(const box& whole, const std::int64_t dims[3], std::int64_t maps, const chunk_grid& grid,
                             const chunking& limits, const std::function<box(const chunk&)>& box_of);

// A pass's copies on `threads` threads: those of instances 0 ... p.N - 1
// written at `at` (p.bytes_at(threads) bytes, 64-byte aligned),
// instance_at(n) the view of instance n, and their address; null where
// the pass makes none.
const float* copy_padded_at(const padded_instances& p, unsigned char* at, int threads,
                            const std::function<volume_view(std::int64_t)>& instance_at);

// Box b of instance n, in place in the copies at block.
box_view padded_view(const padded_instances& p, const float* block, std::int64_t n, const box& b);

}  // namespace torvane::direct
