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

// Whether some tap reaches outside the volume along dim i from some
// output position.
bool reaches_pad(const geometry& g, int i) {
  return g.y[i] > 0 && (g.pad[i] > 0 || (g.y[i] - 1) * g.stride[i] - g.pad[i] + (g.f[i] - 1) * g.dilation[i] >= g.x[i]);
}

// A range [first, last) of a chunk's positions, dim 1 fastest.
struct step_span {
  std::int64_t first, last;
};

// The chunk's positions from which the tap (f2, f3) reaches the volume
// along dims 2 and 3, as spans: one per plane (dim 3) of the chunk where
// it reaches only some of the rows, else one in all. Returns the count.
std::int64_t reaching_spans(const geometry& g, const chunk& c, std::int64_t f2, std::int64_t f3, step_span* spans) {
  std::int64_t lo[3], hi[3];
  const std::int64_t f[3] = {0, f2, f3};
  for (int i = 1; i < 3; ++i) {
    // Positions p with 0 <= p * stride - pad + f * dilation < x.
    const std::int64_t shift = f[i] * g.dilation[i] - g.pad[i];
    lo[i] = std::max(c.lo[i], floor_div(-shift + g.stride[i] - 1, g.stride[i]));
    hi[i] = std::min(c.hi[i], floor_div(g.x[i] - 1 - shift, g.stride[i]) + 1);
    if (lo[i] >= hi[i]) return 0;
  }
  const std::int64_t n1 = c.hi[0] - c.lo[0], n2 = c.hi[1] - c.lo[1];
  const auto at = [&](std::int64_t p2, std::int64_t p3) { return n1 * ((p2 - c.lo[1]) + n2 * (p3 - c.lo[2])); };
  if (lo[1] == c.lo[1] && hi[1] == c.hi[1]) {
    spans[0] = {at(lo[1], lo[2]), at(lo[1], hi[2])};
    return 1;
  }
  std::int64_t count = 0;
  for (std::int64_t p3 = lo[2]; p3 < hi[2]; ++p3) spans[count++] = {at(lo[1], p3), at(hi[1], p3)};
  return count;
}

// Where row j of the tiles (j = row tile * rows + row) goes in dF: the
// offset f + taps * c of its pair. With maps inner, row tile t * taps + f
// holds maps t * rows ... at tap f: consecutive tiles share their maps, so
// the reduce's chunks of tiles write apart in dF (tiles of one tap would
// interleave the threads' writes within cache lines).
std::int64_t pair_offset(const filter_grad_plan& plan, std::int64_t j) {
  if (!plan.maps_inner) return j;
  const std::int64_t rows = plan.kernel.rows, T = taps(plan.g), rt = j / rows;
  return rt % T + T * (rt / T * rows + j % rows);
}

}  // namespace

filter_grad_plan plan_filter_grad(const geometry& g, const chunking& limits) {
  filter_grad_plan p{};
  p.g = g;
  p.kernel = active_kernel(g.M);
  p.grid = output_chunks(g, limits);
  p.map_blocks = (g.M + p.kernel.lanes - 1) / p.kernel.lanes;
  p.row_tiles = (g.C * taps(g) + p.kernel.rows - 1) / p.kernel.rows;
  p.maps_inner = g.C % p.kernel.rows == 0 && (reaches_pad(g, 1) || reaches_pad(g, 2));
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
  count.take<step_span>(taps(g) * p.grid.size[2]);
  count.take<std::int64_t>(taps(g));
  count.take<bool>(p.row_tiles);
  p.worker_bytes = count.used();
  const std::int64_t zero[3] = {0, 0, 0};
  p.padded = plan_padded(window_box(g, zero, g.y), g.x, g.C, p.grid, limits,
                         [&](const chunk& c) { return chunk_box(g, c); });
  return p;
}

namespace {

// One chunk of a group whose tiles' rows are maps at one tap: each tile
// over the spans where its tap reaches the volume, block by block of
// positions. A tile's first run in the group starts its sums; a tile that
// none reached by the group's last chunk gets the sums of nothing.
void maps_inner_chunk(const filter_grad_plan& plan, const box_view& v, const std::int64_t* tap_off,
                      const std::int64_t* off, const float* panel, std::int64_t count, const chunk& c, bool last,
                      float* partial, step_span* spans, std::int64_t* span_count, bool* started) {
  const geometry& g = plan.g;
  const tile_kernel& k = plan.kernel;
  const std::int64_t tile_floats = std::int64_t{k.rows} * k.lanes, tiles_per_tap = g.C / k.rows;
  constexpr int kMaxRows = 16;
  const float* base[kMaxRows];
  // Each tap's spans, once per chunk.
  const std::int64_t T = taps(g), most = plan.grid.size[2];
  for (std::int64_t f = 0; f < T; ++f) {
    span_count[f] = reaching_spans(g, c, f / g.f[0] % g.f[1], f / (g.f[0] * g.f[1]), spans + f * most);
  }
  // Block by block of positions, whose piece of the panel stays cached;
  // within a block, a tile's maps over every tap, so that their lines of
  // the box stay in the first-level cache from tap to tap.
  for (std::int64_t s0 = 0; s0 < count; s0 += kStepBlock) {
    const std::int64_t s1 = std::min(count, s0 + kStepBlock);
    for (std::int64_t t = 0; t < tiles_per_tap; ++t) {
      for (std::int64_t f = 0; f < T; ++f) {
        const std::int64_t rt = t * T + f;
        for (int r = 0; r < k.rows; ++r) base[r] = v.data + (t * k.rows + r) * v.pitch[2] + tap_off[f];
        float* sums = partial + rt * plan.map_blocks * tile_floats;
        for (const step_span* sp = spans + f * most; sp < spans + f * most + span_count[f]; ++sp) {
          const std::int64_t a = std::max(sp->first, s0), b = std::min(sp->last, s1);
          if (a >= b) continue;
          for (std::int64_t mb = 0; mb < plan.map_blocks; ++mb) {
            k.run({base, off + a, b - a, panel + (mb * count + a) * k.lanes, sums + mb * tile_floats, started[rt]});
          }
          started[rt] = true;
        }
      }
    }
  }
  if (!last) return;
  for (std::int64_t rt = 0; rt < plan.row_tiles; ++rt) {
    float* sums = partial + rt * plan.map_blocks * tile_floats;
    if (!started[rt]) std::fill(sums, sums + plan.map_blocks * tile_floats, 0.0f);
  }
}

}  // namespace

void filter_grad_group(const filter_grad_plan& plan, const float* X, const float* padded, const float* dY,
                       std::int64_t group, float* partial, void* worker_scratch) {
  const geometry& g = plan.g;
  const tile_kernel& k = plan.kernel;
  const std::int64_t T = taps(g), pairs = g.C * T, tile_floats = std::int64_t{k.rows} * k.lanes;
  const std::int64_t first_chunk = group * plan.chunks_per_group;
  const std::int64_t last_chunk = std::min(plan.grid.chunks(), first_chunk + plan.chunks_per_group);
  constexpr int kMaxRows = 16;
  const float* base[kMaxRows];
  // Which tiles the group has started, kept across its chunks ahead of
  // what each chunk takes.
  scratch_cursor group_cursor(worker_scratch);
  step_span* spans = group_cursor.take<step_span>(taps(g) * plan.grid.size[2]);
  std::int64_t* span_count = group_cursor.take<std::int64_t>(taps(g));
  bool* started = group_cursor.take<bool>(plan.row_tiles);
  std::fill(started, started + plan.row_tiles, false);
  unsigned char* chunk_scratch = static_cast<unsigned char*>(worker_scratch) + group_cursor.used();
  for (std::int64_t ci = first_chunk; ci < last_chunk; ++ci) {
    const chunk c = plan.grid.at(ci);
    const std::int64_t count = c.count();
    scratch_cursor cursor(chunk_scratch);
    const box_view v = padded != nullptr ? padded_view(plan.padded, padded, c.n, chunk_box(g, c))
                                              : chunk_view(g, c, instance_volume(g, {}, X, c.n), cursor);
    std::int64_t* off = cursor.take<std::int64_t>(count);
    std::int64_t* tap_off = cursor.take<std::int64_t>(T);
    float* panel = cursor.take<float>(count * plan.map_blocks * k.lanes);
    tap_offsets(g, v, tap_off);
    lattice l{};
    output_lattice(g, c, v, instance_output(g, {}, c.n), l);
    {
      lattice_walk walk(l);
      for (std::int64_t j = 0; j < count; ++j, walk.next()) off[j] = walk.in();
    }
    pack_output_grad(plan, dY + c.n * output_positions(g) * g.M, l, count, panel);
    if (plan.maps_inner) {
      maps_inner_chunk(plan, v, tap_off, off, panel, count, c, ci + 1 == last_chunk, partial, spans, span_count,
                       started);
      continue;
    }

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

namespace {

// sums[i] += part[i], i < n: one code for every thread count, so that the
// same elements take the same instructions (and two NaNs keep the same
// one's bits). Callers pass 64-byte aligned blocks of whole tiles.
TORVANE_NOINLINE void add_to(float* sums, const float* part, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) sums[i] += part[i];
}

// dF = the sums of `groups` blocks of partial sums (plan.partial_bytes
// apart), added in block order, tile by tile on `threads` threads.
void add_partials(const filter_grad_plan& plan, const float* partials, std::int64_t groups, float* dF, int threads) {
  const geometry& g = plan.g;
  const tile_kernel& k = plan.kernel;
  const std::int64_t pairs = g.C * taps(g);
  const std::uint64_t stride = plan.partial_bytes / sizeof(float);
  // Tiles in the partial sums' order: tile q holds pairs of row tile
  // q / map_blocks and maps of block q % map_blocks.
  const std::int64_t tile = std::int64_t{k.rows} * k.lanes, tiles = plan.row_tiles * plan.map_blocks;
  parallel_for(tiles, kReduceTiles, threads, [&](int, std::int64_t first, std::int64_t last) {
    alignas(64) float sums[kReduceTiles * kMaxTileFloats];
    const std::int64_t n = (last - first) * tile;
    std::copy(partials + first * tile, partials + first * tile + n, sums);
    for (std::int64_t t = 1; t < groups; ++t) {
      add_to(sums, partials + std::uint64_t(t) * stride + std::uint64_t(first * tile), n);
    }
    for (std::int64_t q = first; q < last; ++q) {
      const float* s = sums + (q - first) * tile;
      const std::int64_t pair0 = (q / plan.map_blocks) * k.rows, m0 = (q % plan.map_blocks) * k.lanes;
      for (std::int64_t r = 0; r < k.rows && pair0 + r < pairs; ++r) {
        const std::int64_t at = pair_offset(plan, pair0 + r);
        for (std::int64_t l = 0; l < k.lanes && m0 + l < g.M; ++l) dF[at + pairs * (m0 + l)] = s[r * k.lanes + l];
      }
    }
  });
}

// Blocks of partial sums that a run on `threads` threads keeps: one per
// group, or on one thread the running sum and the group's own.
std::int64_t partial_blocks(const filter_grad_plan& plan, int threads) {
  return threads == 1 ? std::min<std::int64_t>(plan.groups, 2) : plan.groups;
}

}  // namespace

void filter_grad_reduce(const filter_grad_plan& plan, const float* partials, float* dF, int threads) {
  if (plan.groups == 0) {
    // No output position: sums of nothing.
    std::fill(dF, dF + plan.g.C * taps(plan.g) * plan.g.M, 0.0f);
    return;
  }
  add_partials(plan, partials, plan.groups, dF, threads);
}

std::uint64_t filter_grad_scratch_bytes(const filter_grad_plan& plan, int threads) {
  return std::uint64_t(partial_blocks(plan, threads)) * plan.partial_bytes + plan.padded.bytes_at(threads) +
         std::uint64_t(threads) * plan.worker_bytes;
}

void filter_grad(const filter_grad_plan& plan, const float* X, const float* dY, float* dF, void* scratch,
                 int threads) {
  auto* block = static_cast<unsigned char*>(scratch);
  auto* partials = reinterpret_cast<float*>(block);
  const std::uint64_t stride = plan.partial_bytes / sizeof(float);
  unsigned char* after_partials = block + std::uint64_t(partial_blocks(plan, threads)) * plan.partial_bytes;
  const float* padded = copy_padded_at(plan.padded, after_partials, threads,
                                       [&](std::int64_t n) { return instance_volume(plan.g, {}, X, n); });
  unsigned char* workers = after_partials + plan.padded.bytes_at(threads);
  if (threads == 1 && plan.groups > 1) {
    // The groups in order, each group's sums added to the running sum at
    // once, while the second-level cache still holds both: the additions
    // of the reduce in its order, so the same bits, without reading every
    // group's sums back from memory (C2's: 32 blocks of 221 KB).
    float* running = partials;
    float* own = partials + stride;
    run_chunks(plan.groups, 1, workers, plan.worker_bytes, [&](std::int64_t t, unsigned char* worker) {
      filter_grad_group(plan, X, padded, dY, t, t == 0 ? running : own, worker);
      if (t == 0) return;
      add_to(running, own, std::int64_t(stride));
    });
    add_partials(plan, running, 1, dF, 1);
    return;
  }
  run_chunks(plan.groups, threads, workers, plan.worker_bytes, [&](std::int64_t t, unsigned char* worker) {
    filter_grad_group(plan, X, padded, dY, t, partials + std::uint64_t(t) * stride, worker);
  });
  const std::int64_t reduce_chunks = chunk_count(plan.row_tiles * plan.map_blocks, kReduceTiles);
  filter_grad_reduce(plan, partials, dF, static_cast<int>(std::min<std::int64_t>(threads, std::max<std::int64_t>(1, reduce_chunks))));
}

}  // namespace torvane::direct
