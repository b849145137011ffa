// Host backward pass: every gradient added into dX at its index, in
// increasing order of dY for each dX element, with the bits of one pass
// over dY whatever the thread count and whatever ind holds.
//
// dX comes unwritten. Both ways of running write each part of it first
// with zeros and then with its additions while it is still in cache, so
// that dX goes to memory once.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "pool/host_work.h"
#include "pool/maxpool3d_cpu.h"
#include "pool/pool_rules.h"
#include "support/parallel.h"

namespace {

// Between two polls for an interrupt, the one-pass backward routes this
// many gradients.
constexpr std::int64_t kPollOutputs = std::int64_t{1} << 18;
// The one pass zeroes dX ahead of the index it meets by at least this many
// elements (16 KiB: in the first level of cache until the additions that
// follow reach it).
constexpr std::uint32_t kZeroAhead = 4096;

// The one pass over dY in increasing order, which serves every ind: dX
// below `front` is zero or holds its additions so far, the rest is still
// unwritten. An index at or past the front first zeroes dX up to a little
// beyond it; elements that no index reaches are zeroed by finish().
struct serial_route {
  float* dx;
  std::uint32_t count;  // of dX
  std::uint32_t front = 0;

  void route(const float* dy, const std::int32_t* idx, std::int64_t first, std::int64_t last) {
    float* const out = dx;
    const std::uint32_t n = count;
    std::uint32_t zeroed = front;
    for (std::int64_t i = first; i < last; ++i) {
      std::uint32_t at;
      if (!routes_into(idx[i], n, at)) continue;
      if (at >= zeroed) {
        const std::uint32_t end = std::min(n, std::max(at + 1, zeroed + kZeroAhead));
        std::fill(out + zeroed, out + end, 0.0f);
        zeroed = end;
      }
      out[at] += dy[i];
    }
    front = zeroed;
  }

  void finish() {
    std::fill(dx + front, dx + count, 0.0f);
    front = count;
  }
};

// All n gradients in one pass on the calling thread, chunk after chunk, so
// that the host may interrupt between them.
void route_serially(const float* dy, const std::int32_t* idx, std::int64_t n, float* dx, std::uint32_t dx_count) {
  serial_route pass{dx, dx_count};
  torvane::parallel_for(n, kPollOutputs, 1,
                        [&](int, std::int64_t first, std::int64_t last) { pass.route(dy, idx, first, last); });
  pass.finish();
}

// Where the gradients of one slice may land, plane by plane along dim 3.
// When the indices are a forward pass's, the windows of dY plane o3 cover
// only the dX planes from o3 * stride - lower pad, pool of them, clipped to
// dX.
struct slice_planes {
  std::int64_t y_plane, y3;  // dY: elements per plane, planes per slice
  std::int64_t x_plane, x3;  // dX likewise
  std::int64_t pool, stride, lo;
  bool bounded;  // small enough parameters for the arithmetic below; else
                 // every dY plane may reach the whole slice of dX

  struct span {
    std::int64_t first, last;  // dX planes; empty past dX's end
  };
  span covered(std::int64_t o3) const {
    if (!bounded) return {0, x3};
    const std::int64_t a = o3 * stride - lo;
    return {std::max<std::int64_t>(0, a), std::min(x3, a + pool)};
  }
};

// The gradients of slice k of dY that land in dX planes [p0, p1) of slice
// k, added in increasing order of dY into that block, which it zeroes
// first: only the dY planes whose windows cover some of those planes are
// read (the last block also reads the planes whose windows lie past dX's
// end). False, at once, when an index lies outside the planes its window
// covers: the chunks then no longer own their parts of dX. (Checking each
// dY plane's indices as a whole first, in the lanes of a vector, measured
// no faster: the test per index is a branch that is never taken.)
bool route_block(const slice_planes& g, std::int64_t k, std::int64_t p0, std::int64_t p1, const float* dy,
                 const std::int32_t* idx, float* dx, std::uint32_t dx_count) {
  const std::int64_t x_start = k * g.x_plane * g.x3;
  const auto own_lo = static_cast<std::uint32_t>(x_start + p0 * g.x_plane);
  const auto own_count = static_cast<std::uint32_t>((p1 - p0) * g.x_plane);
  std::fill(dx + own_lo, dx + own_lo + own_count, 0.0f);
  const bool last_block = p1 == g.x3;
  for (std::int64_t o3 = 0; o3 < g.y3; ++o3) {
    const slice_planes::span c = g.covered(o3);
    const bool empty = c.first >= c.last;
    if (empty ? !last_block : (c.last <= p0 || c.first >= p1)) continue;
    const auto ok_lo = static_cast<std::uint32_t>(x_start + (empty ? 0 : c.first) * g.x_plane);
    const auto ok_count = static_cast<std::uint32_t>(empty ? 0 : (c.last - c.first) * g.x_plane);
    const std::int64_t begin = (k * g.y3 + o3) * g.y_plane;
    for (std::int64_t i = begin; i < begin + g.y_plane; ++i) {
      std::uint32_t at;
      if (!routes_into(idx[i], dx_count, at)) continue;
      if (at - ok_lo >= ok_count) return false;
      if (at - own_lo < own_count) dx[at] += dy[i];
    }
  }
  return true;
}

// How a backward pass is shared out: chunks of `grain` items, item i
// being block i % blocks (of block_planes planes) of slice i / blocks.
struct backward_split {
  slice_planes planes;
  std::int64_t block_planes, blocks, items, grain;
  int threads;  // 1: one pass on the calling thread
};

backward_split split_backward(const maxpool3d& op, std::int64_t n, std::uint32_t dx_count) {
  backward_split s{};
  s.threads = 1;
  // A slice's gradients are read and its part of dX written (in fresh
  // memory, a page fault per page). Without gradients or dX there is
  // nothing to share; with both, every size is below 2^31.
  const auto slices = static_cast<std::int64_t>(get_num_slices(op.dY));
  const std::int64_t elements = n + dx_count;
  const bool same_slices = n > 0 && dx_count > 0 && static_cast<std::int64_t>(get_num_slices(op.dX)) == slices;
  if (!same_slices || pool_host::threads_for(2, elements, pool_host::kBackwardThreadElements) == 1) return s;
  const auto size = [](const dev_array_t& a, int d) { return static_cast<std::int64_t>(a.get_size(d)); };
  const bool bounded = op.pool[2] <= kMaxElements && op.stride[2] <= kMaxElements && op.pad[4] <= kMaxElements;
  s.planes = {size(op.dY, 0) * size(op.dY, 1),
              size(op.dY, 2),
              size(op.dX, 0) * size(op.dX, 1),
              size(op.dX, 2),
              static_cast<std::int64_t>(op.pool[2]),
              static_cast<std::int64_t>(op.stride[2]),
              static_cast<std::int64_t>(op.pad[4]),
              bounded};
  // A chunk holds a block of planes of a large slice (as many blocks as
  // the slice's work holds chunks, at most one per plane) or whole small
  // slices.
  const std::int64_t x3 = s.planes.x3;
  const std::int64_t per_slice = elements / slices;
  const std::int64_t most_blocks =
      bounded ? std::min(x3, std::max<std::int64_t>(1, per_slice / pool_host::kChunkElements)) : 1;
  s.block_planes = (x3 + most_blocks - 1) / most_blocks;
  s.blocks = (x3 + s.block_planes - 1) / s.block_planes;
  s.items = slices * s.blocks;
  s.grain = s.blocks == 1 ? std::max<std::int64_t>(1, pool_host::kChunkElements / per_slice) : 1;
  s.threads = pool_host::threads_for(torvane::chunk_count(s.items, s.grain), elements,
                                     pool_host::kBackwardThreadElements);
  return s;
}

}  // namespace

// Each dX element must receive its additions in increasing order of the dY
// element they come from, as in one pass over dY. When every index of dY
// plane o3 points into the dX planes that the windows of that plane cover,
// in the same slice (as every forward pass makes them), each block of dX
// planes of a slice receives additions only from a few dY planes, and the
// blocks are shared out: each is written by one chunk alone, in the order
// of dY. A chunk that meets any other index stops, and then the whole of
// dX is redone in one pass, on the calling thread.
void maxpool3d_cpu::bprop() {
  check_dY_ind_dev();
  check_dY_ind_numel();
  create_dX();
  const auto n = static_cast<std::int64_t>(dY.get_numel());
  const auto dx_count = static_cast<std::uint32_t>(dX.get_numel());
  const auto* dy = static_cast<const float*>(dY.get_data());
  const auto* idx = static_cast<const std::int32_t*>(ind.get_data());
  auto* dx = static_cast<float*>(dX.get_data());

  const backward_split split = split_backward(*this, n, dx_count);
  if (split.threads == 1) {
    route_serially(dy, idx, n, dx, dx_count);
    return;
  }
  const slice_planes& g = split.planes;
  const std::int64_t blocks = split.blocks;
  const std::int64_t block_planes = split.block_planes;

  std::atomic<bool> foreign{false};
  torvane::parallel_for(split.items, split.grain, split.threads, [&](int, std::int64_t first, std::int64_t last) {
    for (std::int64_t item = first; item < last; ++item) {
      if (foreign.load(std::memory_order_relaxed)) return;
      const std::int64_t k = item / blocks;
      const std::int64_t p0 = (item % blocks) * block_planes;
      const std::int64_t p1 = std::min(g.x3, p0 + block_planes);
      if (!route_block(g, k, p0, p1, dy, idx, dx, dx_count)) foreign.store(true, std::memory_order_relaxed);
    }
  });
  if (foreign.load(std::memory_order_relaxed)) route_serially(dy, idx, n, dx, dx_count);
}
