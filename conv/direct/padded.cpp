/*
 * Decides whether a pass copies its instances whole, makes those copies and finds chunks' boxes in
 * them. plan_padded records the byte count, copy_padded_at fills the block by it, and padded_view
 * relies on that block's layout.
 */
#include "conv/direct/padded.h"

namespace torvane::direct {

padded_instances plan_padded(const box& whole, const std::int64_t dims[3], std::int64_t maps, const chunk_grid& grid,
                             const chunking& limits, const std::function<box(const chunk&)>& box_of) {
  padded_instances p;
  p.whole = whole;
  p.maps = maps;
  p.N = grid.N;
  // In doubles first: a far pad beyond a far stride makes a small layer
  // whose whole box has more positions than 64 bits count.
  const double copies = (double(whole.ext[0]) * double(whole.ext[1]) * double(whole.ext[2]) + 48) * double(maps) *
                        double(p.N);
  // bytes is still 0 here, which tells the pass to make no copies.
  if (copies * sizeof(float) > double(limits.padded_bytes)) return p;
  double chunk_copies = 0;
  for (std::int64_t i = 0; i < grid.chunks(); ++i) {
    const box b = box_of(grid.at(i));
    bool inside = true;
    for (int d = 0; d < 3; ++d) inside = inside && b.lo[d] >= 0 && b.lo[d] + b.ext[d] <= dims[d];
    if (!inside) chunk_copies += double(b.map_pitch()) * double(maps);
  }
  if (chunk_copies >= 2 * copies) p.bytes = sizeof(float) * std::uint64_t(p.instance_floats()) * std::uint64_t(p.N);
  return p;
}

const float* copy_padded_at(const padded_instances& p, unsigned char* at, int threads,
                            const std::function<volume_view(std::int64_t)>& instance_at) {
  // Any thread count but 1 gives 0 here, even where the plan set bytes.
  if (p.bytes_at(threads) == 0) return nullptr;
  auto* block = reinterpret_cast<float*>(at);
  for (std::int64_t n = 0; n < p.N; ++n) copy_box(instance_at(n), p.whole, block + n * p.instance_floats());
  return block;
}

box_view padded_view(const padded_instances& p, const float* block, std::int64_t n, const box& b) {
  const std::int64_t row = p.whole.ext[0], plane = row * p.whole.ext[1];
  // Box corners can be negative in the pads, so they are taken relative to the whole box's. With
  // whole.lo = (-1, -1, -1) and extents of 18, b.lo = (-1, 3, 1) gives 0 + 18 * 4 + 324 * 2 = 720.
  const std::int64_t at = (b.lo[0] - p.whole.lo[0]) + row * (b.lo[1] - p.whole.lo[1]) + plane * (b.lo[2] - p.whole.lo[2]);
  return {block + n * p.instance_floats() + at, {row, plane, p.whole.map_pitch()}};
}

}  // namespace torvane::direct
