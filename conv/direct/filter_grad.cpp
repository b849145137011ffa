#include "conv/direct/filter_grad.h"

#include <algorithm>

#include "conv/direct/lattice.h"
#include "conv/direct/scratch.h"
#include "conv/direct/run_chunks.h"
#include "conv/direct/windows.h"

namespace torvane::direct {
namespace {

// The groups' partial sums together stay within this budget.
constexpr std::uint64_t kPartialBytes = std::uint64_t{8} << 20;
// Positions per run of the kernel: their block of the packed dY stays in
// the core's first-level cache while every tile of taps passes over it.
constexpr std::int64_t kStepBlock = 256;
// Register tiles per chunk of the final sums: their partial sums of one
// group are one contiguous run, read group after group.
constexpr std::int64_t kReduceTiles = 16;
constexpr std::int64_t kMaxTileFloats = 16 * 32;

// Position j of a chunk holds dY(j, m) of the chunk's positions in lanes:
// panel[(mb * count + j) * lanes + l] for m = mb * lanes + l.
void pack_output_grad(const filter_grad_plan& plan, const float* dY_n, const lattice& l, std::int64_t count,
                      float* panel) {
  const geometry& g = plan.g;
  const std::int64_t L = plan.kernel.lanes, P = output_positions(g);
  // In blocks of positions, map after map: each map is read along its
  // positions while the block of the panel stays in the first-level cache.
  constexpr std::int64_t kBlock = 64;
  std::int64_t at[kBlock];
  lattice_walk walk(l);
  for (std::int64_t j0 = 0; j0 < count; j0 += kBlock) {
    const std::int64_t n = std::min(kBlock, count - j0);
    for (std::int64_t j = 0; j < n; ++j, walk.next()) at[j] = walk.out();
    // Mostly the block's positions follow each other in dY: the kernel's
    // pack turns each block of maps around at once.
    const bool run = at[n - 1] - at[0] == n - 1;
    for (std::int64_t mb = 0; mb < plan.map_blocks; ++mb) {
      float* dst = panel + (mb * count + j0) * L;
      if (run) {
        plan.kernel.pack({dY_n + mb * L * P + at[0], P, std::min(L, g.M - mb * L), n, static_cast<int>(L), dst});
        continue;
      }
      for (std::int64_t lane = 0; lane < L; ++lane) {
        const std::int64_t m = mb * L + lane;
        if (m >= g.M) {
          for (std::int64_t j = 0; j < n; ++j) dst[j * L + lane] = 0.0f;
          continue;
        }
        const float* src = dY_n + m * P;
        for (std::int64_t j = 0; j < n; ++j) dst[j * L + lane] = src[at[j]];
      }
    }
  }
}

}  // namespace

filter_grad_plan plan_filter_grad(const geometry& g, const chunking& limits) {
  filter_grad_plan p{};
  p.g = g;
  p.kernel = active_kernel(g.M);
  p.grid = output_chunks(g, limits);
  p.map_blocks = (g.M + p.kernel.lanes - 1) / p.kernel.lanes;
  p.row_tiles = (g.C * taps(g) + p.kernel.rows - 1) / p.kernel.rows;
  p.partial_bytes = round_to_line(sizeof(float) * std::uint64_t(p.row_tiles * p.map_blocks * p.kernel.rows * p.kernel.lanes));
  const std::int64_t chunks = p.grid.chunks();
  const auto most = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kPartialBytes / std::max<std::uint64_t>(1, p.partial_bytes)));
  p.chunks_per_group = std::max<std::int64_t>(1, (chunks + most - 1) / most);
  p.groups = (chunks + p.chunks_per_group - 1) / p.chunks_per_group;
  const std::int64_t positions = p.grid.size[0] * p.grid.size[1] * p.grid.size[2];
  scratch_cursor count(nullptr);
  count.take<float>(box_floats(g, p.grid));
  count.take<std::int64_t>(positions);
  count.take<std::int64_t>(taps(g));
  count.take<float>(positions * p.map_blocks * p.kernel.lanes);
  p.worker_bytes = count.used();
  return p;
}

void filter_grad_group(const filter_grad_plan& plan, const float* X, const float* dY, std::int64_t group,
                       float* partial, void* worker_scratch) {
  const geometry& g = plan.g;
  const tile_kernel& k = plan.kernel;
  const std::int64_t T = taps(g), pairs = g.C * T, tile_floats = std::int64_t{k.rows} * k.lanes;
  const std::int64_t first_chunk = group * plan.chunks_per_group;
  const std::int64_t last_chunk = std::min(plan.grid.chunks(), first_chunk + plan.chunks_per_group);
  constexpr int kMaxRows = 16;
  const float* base[kMaxRows];
  for (std::int64_t ci = first_chunk; ci < last_chunk; ++ci) {
    const chunk c = plan.grid.at(ci);
    const std::int64_t count = c.count();
    scratch_cursor cursor(worker_scratch);
    const box_view v = chunk_view(g, c, X, cursor);
    std::int64_t* off = cursor.take<std::int64_t>(count);
    std::int64_t* tap_off = cursor.take<std::int64_t>(T);
    float* panel = cursor.take<float>(count * plan.map_blocks * k.lanes);
    tap_offsets(g, v, tap_off);
    lattice l{};
    output_lattice(g, c, v, l);
    {
      lattice_walk walk(l);
      for (std::int64_t j = 0; j < count; ++j, walk.next()) off[j] = walk.in();
    }
    pack_output_grad(plan, dY + c.n * output_positions(g) * g.M, l, count, panel);

    for (std::int64_t s0 = 0; s0 < count; s0 += kStepBlock) {
      const std::int64_t steps = std::min(kStepBlock, count - s0);
      const bool start = ci == first_chunk && s0 == 0;
      // Rows are pairs (c, f) in dF's order, counted along without a
      // division; a short last tile repeats its last pair.
      std::int64_t c_at = 0, f_at = 0;
      for (std::int64_t rt = 0; rt < plan.row_tiles; ++rt) {
        for (int r = 0; r < k.rows; ++r) {
          base[r] = v.data + c_at * v.pitch[2] + tap_off[f_at];
          if (rt * k.rows + r + 1 < pairs && ++f_at == T) f_at = 0, ++c_at;
        }
        for (std::int64_t mb = 0; mb < plan.map_blocks; ++mb) {
          k.run({base, off + s0, steps, panel + (mb * count + s0) * k.lanes,
                 partial + (rt * plan.map_blocks + mb) * tile_floats, !start});
        }
      }
    }
  }
}

void filter_grad_reduce(const filter_grad_plan& plan, const float* partials, float* dF, int threads) {
  const geometry& g = plan.g;
  const tile_kernel& k = plan.kernel;
  const std::int64_t pairs = g.C * taps(g), elements = pairs * g.M;
  const std::uint64_t stride = plan.partial_bytes / sizeof(float);
  if (plan.groups == 0) {
    // No output position: sums of nothing.
    std::fill(dF, dF + elements, 0.0f);
    return;
  }
  // Tiles in the partial sums' order: tile q holds pairs of row tile
  // q / map_blocks and maps of block q % map_blocks.
  const std::int64_t tile = std::int64_t{k.rows} * k.lanes, tiles = plan.row_tiles * plan.map_blocks;
  parallel_for(tiles, kReduceTiles, threads, [&](int, std::int64_t first, std::int64_t last) {
    float sums[kReduceTiles * kMaxTileFloats];
    const std::int64_t n = (last - first) * tile;
    std::copy(partials + first * tile, partials + first * tile + n, sums);
    for (std::int64_t t = 1; t < plan.groups; ++t) {
      const float* part = partials + std::uint64_t(t) * stride + std::uint64_t(first * tile);
      for (std::int64_t i = 0; i < n; ++i) sums[i] += part[i];
    }
    for (std::int64_t q = first; q < last; ++q) {
      const float* s = sums + (q - first) * tile;
      const std::int64_t pair0 = (q / plan.map_blocks) * k.rows, m0 = (q % plan.map_blocks) * k.lanes;
      for (std::int64_t r = 0; r < k.rows && pair0 + r < pairs; ++r) {
        for (std::int64_t l = 0; l < k.lanes && m0 + l < g.M; ++l) dF[pair0 + r + pairs * (m0 + l)] = s[r * k.lanes + l];
      }
    }
  });
}

std::uint64_t filter_grad_scratch_bytes(const filter_grad_plan& plan, int threads) {
  return std::uint64_t(plan.groups) * plan.partial_bytes + std::uint64_t(threads) * plan.worker_bytes;
}

void filter_grad(const filter_grad_plan& plan, const float* X, const float* dY, float* dF, void* scratch,
                 int threads) {
  auto* block = static_cast<unsigned char*>(scratch);
  auto* partials = reinterpret_cast<float*>(block);
  const std::uint64_t stride = plan.partial_bytes / sizeof(float);
  run_chunks(plan.groups, threads, block + std::uint64_t(plan.groups) * plan.partial_bytes, plan.worker_bytes,
             [&](std::int64_t t, unsigned char* worker) {
               filter_grad_group(plan, X, dY, t, partials + std::uint64_t(t) * stride, worker);
             });
  const std::int64_t reduce_chunks = chunk_count(plan.row_tiles * plan.map_blocks, kReduceTiles);
  filter_grad_reduce(plan, partials, dF, static_cast<int>(std::min<std::int64_t>(threads, std::max<std::int64_t>(1, reduce_chunks))));
}

}  // namespace torvane::direct
