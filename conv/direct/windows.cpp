/*
 * Works out what a convolution's chunks read and write: how the output is cut, which box of input
 * a chunk's windows cover, and the offsets and steps that walk it. Planning and chunk work both
 * size boxes through window_box. tap_offsets and output_lattice must get the same view, as their
 * pitches add up to one read address.
 */
#include "conv/direct/windows.h"

#include "conv/direct/lattice.h"

namespace torvane::direct {
chunk_grid output_chunks(const geometry& g, const chunking& limits) {
  const double flops_per_position = 2.0 * double(g.C) * double(taps(g)) * double(g.M);
  const double most = limits.chunk_flops(flops_per_position * double(output_positions(g)) * double(g.N));
  return split(g.y, g.N, [&](const std::int64_t size[3]) {
    const double positions = double(size[0]) * double(size[1]) * double(size[2]);
    // A window box's extents do not depend on its corner, so zero stands for every chunk of this
    // size.
    const std::int64_t zero[3] = {0, 0, 0};
    return positions * flops_per_position <= most &&
           window_box(g, zero, size).map_pitch() * g.C * 4 <= limits.box_bytes && positions * g.M * 4 <= limits.sum_bytes;
  });
}

// The corner may be negative, in the padding: stride 2, pad 1, 3 taps, dilation 1 and positions 0
// to 3 give lo -1, ext 9.
box window_box(const geometry& g, const std::int64_t lo[3], const std::int64_t size[3]) {
  box b{};
  for (int i = 0; i < 3; ++i) {
    b.lo[i] = lo[i] * g.stride[i] - g.pad[i];
    b.ext[i] = (size[i] - 1) * g.stride[i] + (g.f[i] - 1) * g.dilation[i] + 1;
  }
  return b;
}

box chunk_box(const geometry& g, const chunk& c) {
  std::int64_t size[3];
  for (int i = 0; i < 3; ++i) size[i] = c.hi[i] - c.lo[i];
  return window_box(g, c.lo, size);
}

box_view chunk_view(const geometry& g, const chunk& c, const volume_view& x, scratch_cursor& cursor) {
  const box b = chunk_box(g, c);
  float* copy = cursor.take<float>(b.map_pitch() * g.C);
  return view_box(x, b, copy);
}

std::int64_t box_floats(const geometry& g, const chunk_grid& grid) {
  const std::int64_t zero[3] = {0, 0, 0};
  return window_box(g, zero, grid.size).map_pitch() * g.C;
}

// Writes one input map's taps(g) offsets, f1 fastest; repeat_for_maps can extend them to further
// maps.
void tap_offsets(const geometry& g, const box_view& v, std::int64_t* off) {
  for (std::int64_t f3 = 0; f3 < g.f[2]; ++f3) {
    for (std::int64_t f2 = 0; f2 < g.f[1]; ++f2) {
      for (std::int64_t f1 = 0; f1 < g.f[0]; ++f1) {
        *off++ = f1 * g.dilation[0] + v.pitch[0] * f2 * g.dilation[1] + v.pitch[1] * f3 * g.dilation[2];
      }
    }
  }
}

void output_lattice(const geometry& g, const chunk& c, const box_view& v, const output_place& out, lattice& l) {
  for (int i = 0; i < 3; ++i) l.n[i] = c.hi[i] - c.lo[i];
  l.in_step[0] = g.stride[0];
  l.in_step[1] = g.stride[1] * v.pitch[0];
  l.in_step[2] = g.stride[2] * v.pitch[1];
  // Reads start at the box's own corner, while writes count from the whole output, hence c.lo only
  // in out0.
  l.in0 = 0;
  l.out0 = out.first;
  for (int i = 0; i < 3; ++i) {
    l.out_step[i] = out.step[i];
    l.out0 += c.lo[i] * out.step[i];
  }
}

}  // namespace torvane::direct
