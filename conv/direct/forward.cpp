#include "conv/direct/forward.h"

#include <algorithm>

#include "conv/direct/lattice.h"
#include "conv/direct/windows.h"
#include "conv/direct/run_chunks.h"

namespace torvane::direct {

forward_plan plan_forward(const geometry& g, const chunking& limits) {
  forward_plan p{};
  p.g = g;
  p.kernel = active_kernel();
  p.map_blocks = (g.M + p.kernel.lanes - 1) / p.kernel.lanes;
  p.steps = g.C * taps(g);
  p.grid = output_chunks(g, limits);
  const box largest = window_box(g, p.grid.size, p.grid.size);
  p.packed_bytes = round_to_line(sizeof(float) * std::uint64_t(p.map_blocks * p.steps * p.kernel.lanes));
  scratch_cursor count(nullptr);
  count.take<float>(largest.count() * g.C);
  count.take<std::int64_t>(p.steps);
  p.worker_bytes = count.used();
  return p;
}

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

void forward_chunk(const forward_plan& plan, const float* X, const float* packed, const float* bias, float* Y,
                   std::int64_t index, void* worker_scratch) {
  const geometry& g = plan.g;
  const tile_kernel& k = plan.kernel;
  const chunk c = plan.grid.at(index);
  std::int64_t size[3];
  for (int i = 0; i < 3; ++i) size[i] = c.hi[i] - c.lo[i];
  const box b = window_box(g, c.lo, size);

  scratch_cursor cursor(worker_scratch);
  float* copy = cursor.take<float>(b.count() * g.C);
  std::int64_t* off = cursor.take<std::int64_t>(plan.steps);
  const box_view v = view_box(X + c.n * volume_positions(g) * g.C, g.x, g.C, b, copy);
  tap_offsets(g, v, off);
  repeat_for_maps(off, taps(g), g.C, v.pitch[2]);

  const std::int64_t P = output_positions(g);
  lattice l{};
  output_lattice(g, c, v, l);
  float* y_n = Y + c.n * P * g.M;

  constexpr int kMaxRows = 16, kMaxTile = 16 * 32;
  const float* base[kMaxRows];
  std::int64_t out_at[kMaxRows];
  alignas(64) float tile[kMaxTile];
  const std::int64_t count = c.count();
  lattice_walk walk(l);
  for (std::int64_t first = 0; first < count; first += k.rows) {
    const std::int64_t rows = std::min<std::int64_t>(k.rows, count - first);
    take_rows(walk, v.data, rows, k.rows, base, out_at);
    for (std::int64_t mb = 0; mb < plan.map_blocks; ++mb) {
      const std::int64_t m0 = mb * k.lanes;
      k.run({base, off, plan.steps, packed + mb * plan.steps * k.lanes, tile, false});
      store_tile(tile, k.lanes, rows, std::min<std::int64_t>(k.lanes, g.M - m0), out_at, y_n + m0 * P, P,
                 bias != nullptr ? bias + m0 : nullptr);
    }
  }
}

std::uint64_t forward_scratch_bytes(const forward_plan& plan, int threads) {
  return plan.packed_bytes + std::uint64_t(threads) * plan.worker_bytes;
}

void forward(const forward_plan& plan, const float* X, const float* F, const float* bias, float* Y, void* scratch,
             int threads) {
  auto* block = static_cast<unsigned char*>(scratch);
  auto* packed = reinterpret_cast<float*>(block);
  pack_forward_filter(plan, F, packed);
  run_chunks(plan.grid.chunks(), threads, block + plan.packed_bytes, plan.worker_bytes,
             [&](std::int64_t i, unsigned char* worker) { forward_chunk(plan, X, packed, bias, Y, i, worker); });
}

}  // namespace torvane::direct
