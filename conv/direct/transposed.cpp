#include "conv/direct/transposed.h"

#include <algorithm>

#include "conv/direct/box.h"
#include "conv/direct/scratch.h"
#include "conv/direct/tiles.h"
#include "conv/direct/run_chunks.h"

namespace torvane::direct {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// The box of dY that volume positions [lo, lo + size) reach.
box input_box(const geometry& g, const std::int64_t lo[3], const std::int64_t size[3]) {
  box b{};
  for (int i = 0; i < 3; ++i) {
    b.lo[i] = floor_div(lo[i] + g.pad[i] - (g.f[i] - 1) * g.dilation[i], g.stride[i]);
    b.ext[i] = floor_div(lo[i] + size[i] - 1 + g.pad[i], g.stride[i]) - b.lo[i] + 1;
  }
  return b;
}

std::int64_t phase_taps(const transposed_plan& p, const std::int64_t r[3]) {
  std::int64_t t = 1;
  for (int i = 0; i < 3; ++i) t *= p.first[i][r[i] + 1] - p.first[i][r[i]];
  return t;
}

// Calls fn(phase, residues) for every phase.
template <typename Fn>
void for_each_phase(const geometry& g, Fn fn) {
  std::int64_t r[3];
  for (r[2] = 0; r[2] < g.stride[2]; ++r[2]) {
    for (r[1] = 0; r[1] < g.stride[1]; ++r[1]) {
      for (r[0] = 0; r[0] < g.stride[0]; ++r[0]) fn(r[0] + g.stride[0] * (r[1] + g.stride[1] * r[2]), r);
    }
  }
}

// Calls fn(f) for the taps of a phase, column-major, f the filter's index.
template <typename Fn>
void for_each_phase_tap(const transposed_plan& p, const std::int64_t r[3], Fn fn) {
  const geometry& g = p.g;
  for (std::int64_t a3 = p.first[2][r[2]]; a3 < p.first[2][r[2] + 1]; ++a3) {
    for (std::int64_t a2 = p.first[1][r[1]]; a2 < p.first[1][r[1] + 1]; ++a2) {
      for (std::int64_t a1 = p.first[0][r[0]]; a1 < p.first[0][r[0] + 1]; ++a1) {
        fn(p.taps[0][a1] + g.f[0] * (p.taps[1][a2] + g.f[1] * p.taps[2][a3]), p.taps[0][a1], p.taps[1][a2],
           p.taps[2][a3]);
      }
    }
  }
}

}  // namespace

transposed_plan plan_transposed(const geometry& g, const chunking& limits) {
  transposed_plan p{};
  p.g = g;
  p.kernel = active_kernel();
  p.map_blocks = (g.C + p.kernel.lanes - 1) / p.kernel.lanes;
  std::int64_t most_taps = 1;
  for (int i = 0; i < 3; ++i) {
    p.first[i].push_back(0);
    std::int64_t most = 0;
    for (std::int64_t r = 0; r < g.stride[i]; ++r) {
      for (std::int64_t f = 0; f < g.f[i]; ++f) {
        if (floor_mod(r + g.pad[i] - f * g.dilation[i], g.stride[i]) == 0) p.taps[i].push_back(f);
      }
      p.first[i].push_back(static_cast<std::int64_t>(p.taps[i].size()));
      most = std::max(most, p.first[i][r + 1] - p.first[i][r]);
    }
    most_taps *= most;
  }
  p.max_steps = g.M * most_taps;
  std::int64_t at = 0;
  for_each_phase(g, [&](std::int64_t, const std::int64_t r[3]) {
    p.packed_at.push_back(at);
    at += p.map_blocks * g.M * phase_taps(p, r) * p.kernel.lanes;
  });
  p.packed_bytes = round_to_line(sizeof(float) * std::uint64_t(at));

  const double flops_per_position = 2.0 * double(g.C) * double(g.M) * double(taps(g)) *
                                    double(output_positions(g)) / double(std::max<std::int64_t>(1, volume_positions(g)));
  const double most = limits.chunk_flops(flops_per_position * double(volume_positions(g)) * double(g.N));
  p.grid = split(g.x, g.N, [&](const std::int64_t size[3]) {
    const std::int64_t zero[3] = {0, 0, 0};
    const double positions = double(size[0]) * double(size[1]) * double(size[2]);
    return positions * flops_per_position <= most && input_box(g, zero, size).map_pitch() * g.M * 4 <= limits.box_bytes &&
           positions * g.C * 4 <= limits.sum_bytes;
  });
  // The largest box: a chunk's box depends on where it starts.
  std::int64_t largest = 0;
  for (std::int64_t i = 0; i < p.grid.chunks() / std::max<std::int64_t>(1, g.N); ++i) {
    const chunk c = p.grid.at(i);
    std::int64_t size[3];
    for (int d = 0; d < 3; ++d) size[d] = c.hi[d] - c.lo[d];
    largest = std::max(largest, input_box(g, c.lo, size).map_pitch());
  }
  const std::int64_t positions = p.grid.size[0] * p.grid.size[1] * p.grid.size[2];
  scratch_cursor count(nullptr);
  count.take<float>(largest * g.M);
  count.take<std::int64_t>(p.max_steps);
  take_tile_scratch(count, p.kernel, positions, g.C);
  p.worker_bytes = count.used();
  return p;
}

void pack_transposed_filter(const transposed_plan& plan, const float* F, float* packed) {
  const geometry& g = plan.g;
  const std::int64_t L = plan.kernel.lanes, T = taps(g);
  for_each_phase(g, [&](std::int64_t phase, const std::int64_t r[3]) {
    float* dst = packed + plan.packed_at[std::size_t(phase)];
    for (std::int64_t cb = 0; cb < plan.map_blocks; ++cb) {
      for (std::int64_t m = 0; m < g.M; ++m) {
        for_each_phase_tap(plan, r, [&](std::int64_t f, std::int64_t, std::int64_t, std::int64_t) {
          for (std::int64_t l = 0; l < L; ++l) {
            const std::int64_t c = cb * L + l;
            *dst++ = c < g.C ? F[f + T * (c + g.C * m)] : 0.0f;
          }
        });
      }
    }
  });
}

void transposed_chunk(const transposed_plan& plan, const float* dY, const float* packed, const float* bias, float* dX,
                      std::int64_t index, void* worker_scratch) {
  const geometry& g = plan.g;
  const tile_kernel& k = plan.kernel;
  const chunk c = plan.grid.at(index);
  std::int64_t size[3];
  for (int i = 0; i < 3; ++i) size[i] = c.hi[i] - c.lo[i];
  const box b = input_box(g, c.lo, size);
  scratch_cursor cursor(worker_scratch);
  float* copy = cursor.take<float>(b.map_pitch() * g.M);
  std::int64_t* off = cursor.take<std::int64_t>(plan.max_steps);
  const box_view v = view_box(dY + c.n * output_positions(g) * g.M, g.y, g.M, b, copy);

  const tile_scratch tiles = take_tile_scratch(cursor, k, c.count(), g.C);
  for_each_phase(g, [&](std::int64_t phase, const std::int64_t r[3]) {
    lattice l{};
    std::int64_t z0[3];
    for (int i = 0; i < 3; ++i) {
      z0[i] = c.lo[i] + floor_mod(r[i] - c.lo[i], g.stride[i]);
      l.n[i] = z0[i] < c.hi[i] ? (c.hi[i] - z0[i] + g.stride[i] - 1) / g.stride[i] : 0;
    }
    if (l.count() == 0) return;
    // Each tap's place in the box from the phase's first position, maps outer.
    std::int64_t T = 0;
    for_each_phase_tap(plan, r, [&](std::int64_t, std::int64_t f1, std::int64_t f2, std::int64_t f3) {
      const std::int64_t f[3] = {f1, f2, f3};
      std::int64_t o[3];
      for (int i = 0; i < 3; ++i) o[i] = (z0[i] + g.pad[i] - f[i] * g.dilation[i]) / g.stride[i] - b.lo[i];
      off[T++] = o[0] + v.pitch[0] * o[1] + v.pitch[1] * o[2];
    });
    repeat_for_maps(off, T, g.M, v.pitch[2]);
    l.in_step[0] = 1;
    l.in_step[1] = v.pitch[0];
    l.in_step[2] = v.pitch[1];
    l.out_step[0] = g.stride[0];
    l.out_step[1] = g.stride[1] * g.x[0];
    l.out_step[2] = g.stride[2] * g.x[0] * g.x[1];
    l.out0 = z0[0] + g.x[0] * (z0[1] + g.x[1] * z0[2]);
    const std::int64_t V = volume_positions(g);
    run_tiles({k, v.data, l, off, T * g.M, step_block(T), packed + plan.packed_at[std::size_t(phase)], g.C,
               dX + c.n * V * g.C, V, bias},
              tiles);
  });
}

std::uint64_t transposed_scratch_bytes(const transposed_plan& plan, int threads) {
  return plan.packed_bytes + std::uint64_t(threads) * plan.worker_bytes;
}

void transposed(const transposed_plan& plan, const float* dY, const float* F, const float* bias, float* dX,
                void* scratch, int threads) {
  auto* block = static_cast<unsigned char*>(scratch);
  auto* packed = reinterpret_cast<float*>(block);
  pack_transposed_filter(plan, F, packed);
  run_chunks(plan.grid.chunks(), threads, block + plan.packed_bytes, plan.worker_bytes,
             [&](std::int64_t i, unsigned char* worker) { transposed_chunk(plan, dY, packed, bias, dX, i, worker); });
}

}  // namespace torvane::direct
