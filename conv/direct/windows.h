// The windows of the forward pass and of the filter gradient, which both
// walk the output positions: the chunks they are cut into, the box of the
// volume a chunk's windows cover, and where each tap lies in that box.
#pragma once

#include <cstdint>

#include "conv/direct/box.h"
#include "conv/direct/chunks.h"
#include "conv/direct/scratch.h"
#include "conv/direct/geometry.h"
#include "conv/direct/instances.h"

namespace torvane::direct {

// Chunks of output positions as `limits` allows, boxes of all C maps.
chunk_grid output_chunks(const geometry& g, const chunking& limits);

// The volume positions that the windows of size[i] output positions from
// lo[i] on cover: the chunk's box.
box window_box(const geometry& g, const std::int64_t lo[3], const std::int64_t size[3]);

// The box of a chunk's windows.
box chunk_box(const geometry& g, const chunk& c);

// A chunk's box in its instance x of X (C maps), read in place or from
// a copy taken from cursor; box_floats(...) bounds the copy.
box_view chunk_view(const geometry& g, const chunk& c, const volume_view& x, scratch_cursor& cursor);
std::int64_t box_floats(const geometry& g, const chunk_grid& grid);

// off[t] = the offset of tap t (column-major in the filter) from its
// window's corner, in a box read through v.
void tap_offsets(const geometry& g, const box_view& v, std::int64_t* off);

// The walk of a chunk's output positions: reads from the corner of each
// window in the chunk's box (read through v), writes where the position
// lies from the start of its output instance (out.instance).
struct lattice;
void output_lattice(const geometry& g, const chunk& c, const box_view& v, const output_place& out, lattice& l);

}  // namespace torvane::direct
