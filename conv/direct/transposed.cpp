#include "conv/direct/transposed.h"

#include <algorithm>
#include <utility>

#include "conv/direct/box.h"
#include "conv/direct/scratch.h"
#include "conv/direct/tiles.h"
#include "conv/direct/run_chunks.h"

namespace torvane::direct {
namespace {

// The box of dY that volume positions [lo, lo + size) reach.
box input_box(const geometry& g, const std::int64_t lo[3], const std::int64_t size[3]) {
  box b{};
  for (int i = 0; i < 3; ++i) {
    b.lo[i] = floor_div(lo[i] + g.pad[i] - (g.f[i] - 1) * g.dilation[i], g.stride[i]);
    b.ext[i] = floor_div(lo[i] + size[i] - 1 + g.pad[i], g.stride[i]) - b.lo[i] + 1;
  }
  return b;
}

// The box of dY that a chunk's volume positions reach.
box chunk_input_box(const geometry& g, const chunk& c) {
  std::int64_t size[3];
  for (int i = 0; i < 3; ++i) size[i] = c.hi[i] - c.lo[i];
  return input_box(g, c.lo, size);
}

// Instance n of dY.
volume_view dY_instance(const transposed_plan& plan, const float* dY, std::int64_t n) {
  return whole_volume(dY + n * output_positions(plan.g) * plan.g.M, plan.g.y, plan.g.M);
}

// The residues along dim i that some volume position has: a stride
// beyond the volume leaves the higher ones without positions.
std::int64_t residues(const geometry& g, int i) { return std::max<std::int64_t>(1, std::min(g.stride[i], g.x[i])); }

// A phase that taps meet: along each dim, the index k of its residue
// among those that some tap meets (plan.residue[i][k]).
struct phase {
  std::int64_t k[3];

  // Where its packed filter starts: after those of the phases before it,
  // k[0] varying fastest, each of map_blocks * M * taps * lanes floats.
  std::int64_t packed_at(const transposed_plan& p) const {
    const std::int64_t* f[3] = {p.first[0].data(), p.first[1].data(), p.first[2].data()};
    const std::int64_t all0 = p.first[0].back(), all1 = p.first[1].back();
    const std::int64_t t1 = f[1][k[1] + 1] - f[1][k[1]], t2 = f[2][k[2] + 1] - f[2][k[2]];
    const std::int64_t before = f[2][k[2]] * all1 * all0 + t2 * (f[1][k[1]] * all0 + t1 * f[0][k[0]]);
    return before * p.map_blocks * p.g.M * p.kernel.lanes;
  }
};

// Calls fn(phase) for every phase that some tap meets, k[0] fastest.
template <typename Fn>
void for_each_tapped_phase(const transposed_plan& p, Fn fn) {
  phase ph{};
  const auto count = [&](int i) { return static_cast<std::int64_t>(p.residue[i].size()); };
  for (ph.k[2] = 0; ph.k[2] < count(2); ++ph.k[2]) {
    for (ph.k[1] = 0; ph.k[1] < count(1); ++ph.k[1]) {
      for (ph.k[0] = 0; ph.k[0] < count(0); ++ph.k[0]) fn(ph);
    }
  }
}

// Along dim i, for each of the chunk's positions z, the index k of its
// residue among those some tap meets, or -1: k_of[i][z - lo[i]]; and the
// positions among the chunk's first `stride` that some tap meets, each
// the first of its phase: firsts[i][0 ... met[i] - 1], relative to lo[i].
struct chunk_residues {
  std::int64_t* k_of[3];
  std::int64_t* firsts[3];
  std::int64_t met[3];
  bool all_met = true;

  chunk_residues(const transposed_plan& p, const chunk& c, scratch_cursor& cursor) {
    for (int i = 0; i < 3; ++i) {
      const std::vector<std::int64_t>& r = p.residue[i];
      const std::int64_t size = c.hi[i] - c.lo[i], stride = p.g.stride[i];
      k_of[i] = cursor.take<std::int64_t>(size);
      firsts[i] = cursor.take<std::int64_t>(size);
      met[i] = 0;
      for (std::int64_t u = 0; u < size; ++u) {
        std::int64_t& k = k_of[i][u];
        if (u >= stride) {
          k = k_of[i][u - stride];  // the residues repeat
        } else {
          const std::int64_t want = (c.lo[i] + u) % stride;
          const auto at = std::lower_bound(r.begin(), r.end(), want);
          k = at != r.end() && *at == want ? at - r.begin() : -1;
          if (k >= 0) firsts[i][met[i]++] = u;
        }
        all_met = all_met && k >= 0;
      }
    }
  }
};

// Calls fn(z0, phase) for every phase of the chunk's positions that some
// tap meets, z0 its first position in the chunk.
template <typename Fn>
void for_each_tapped_chunk_phase(const chunk& c, const chunk_residues& res, Fn fn) {
  std::int64_t z[3];
  phase ph{};
  for (std::int64_t a2 = 0; a2 < res.met[2]; ++a2) {
    z[2] = c.lo[2] + res.firsts[2][a2];
    ph.k[2] = res.k_of[2][res.firsts[2][a2]];
    for (std::int64_t a1 = 0; a1 < res.met[1]; ++a1) {
      z[1] = c.lo[1] + res.firsts[1][a1];
      ph.k[1] = res.k_of[1][res.firsts[1][a1]];
      for (std::int64_t a0 = 0; a0 < res.met[0]; ++a0) {
        z[0] = c.lo[0] + res.firsts[0][a0];
        ph.k[0] = res.k_of[0][res.firsts[0][a0]];
        fn(static_cast<const std::int64_t*>(z), ph);
      }
    }
  }
}

// The chunk's positions that no tap meets (a stride beyond the filter's
// reach leaves them) hold the sums of nothing. out: the instance's
// volume, map 0.
void store_untapped(const geometry& g, const chunk& c, const chunk_residues& res, const float* bias, float* out) {
  const std::int64_t V = volume_positions(g), n0 = c.hi[0] - c.lo[0];
  for (std::int64_t m = 0; m < g.C; ++m) {
    const float value = empty_sum(bias, m);
    for (std::int64_t u2 = 0; u2 < c.hi[2] - c.lo[2]; ++u2) {
      for (std::int64_t u1 = 0; u1 < c.hi[1] - c.lo[1]; ++u1) {
        float* row = out + m * V + c.lo[0] + g.x[0] * (c.lo[1] + u1 + g.x[1] * (c.lo[2] + u2));
        if (res.k_of[1][u1] < 0 || res.k_of[2][u2] < 0) {
          std::fill(row, row + n0, value);
          continue;
        }
        for (std::int64_t u0 = 0; u0 < n0; ++u0) {
          if (res.k_of[0][u0] < 0) row[u0] = value;
        }
      }
    }
  }
}

// Calls fn(f, f1, f2, f3) for the taps of a phase, column-major, f the
// filter's index.
template <typename Fn>
void for_each_phase_tap(const transposed_plan& p, const phase& ph, Fn fn) {
  const geometry& g = p.g;
  const std::int64_t* k = ph.k;
  for (std::int64_t a3 = p.first[2][k[2]]; a3 < p.first[2][k[2] + 1]; ++a3) {
    for (std::int64_t a2 = p.first[1][k[1]]; a2 < p.first[1][k[1] + 1]; ++a2) {
      for (std::int64_t a1 = p.first[0][k[0]]; a1 < p.first[0][k[0] + 1]; ++a1) {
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
  const double flops_per_position = 2.0 * double(g.C) * double(g.M) * double(taps(g)) *
                                    double(output_positions(g)) / double(std::max<std::int64_t>(1, volume_positions(g)));
  const double chunk_flops = limits.chunk_flops(flops_per_position * double(volume_positions(g)) * double(g.N));
  std::int64_t most_taps = 1;
  for (int i = 0; i < 3; ++i) {
    // Each tap's residue, the taps of one residue in ascending order.
    std::vector<std::pair<std::int64_t, std::int64_t>> met;
    for (std::int64_t f = 0; f < g.f[i]; ++f) {
      const std::int64_t r = floor_mod(f * g.dilation[i] - g.pad[i], g.stride[i]);
      if (r < residues(g, i)) met.emplace_back(r, f);
    }
    std::sort(met.begin(), met.end());
    p.first[i].push_back(0);
    std::int64_t most = 0, run = 0;
    for (std::size_t j = 0; j < met.size(); ++j) {
      if (j == 0 || met[j].first != met[j - 1].first) {
        if (j > 0) p.first[i].push_back(static_cast<std::int64_t>(j));
        p.residue[i].push_back(met[j].first);
        run = 0;
      }
      p.taps[i].push_back(met[j].second);
      most = std::max(most, ++run);
    }
    if (!met.empty()) p.first[i].push_back(static_cast<std::int64_t>(met.size()));
    most_taps *= most;
  }
  p.max_steps = g.M * most_taps;
  p.grid = split(g.x, g.N, [&](const std::int64_t size[3]) {
    const std::int64_t zero[3] = {0, 0, 0};
    const double positions = double(size[0]) * double(size[1]) * double(size[2]);
    return positions * flops_per_position <= chunk_flops && input_box(g, zero, size).map_pitch() * g.M * 4 <= limits.box_bytes &&
           positions * g.C * 4 <= limits.sum_bytes;
  });
  p.grid.halve_tail();
  // At unit stride along dim 1 a phase's rows are read and written as runs.
  p.kernel = active_kernel(g.C, g.stride[0] == 1 ? p.grid.dim1_run() : 0);
  p.map_blocks = (g.C + p.kernel.lanes - 1) / p.kernel.lanes;
  const std::uint64_t full = std::uint64_t(p.map_blocks * g.M * p.kernel.lanes) *
                             std::uint64_t(p.first[0].back() * p.first[1].back() * p.first[2].back());
  p.classes = class_layout(transposed_tap_classes(g), g.M, p.kernel.lanes);
  p.packed_bytes = round_to_line(sizeof(float) * full);

  // The largest box: a chunk's box depends on where it starts.
  std::int64_t largest = 0;
  for (std::int64_t i = 0; i < p.grid.chunks() / std::max<std::int64_t>(1, g.N); ++i) {
    largest = std::max(largest, chunk_input_box(g, p.grid.at(i)).map_pitch());
  }
  const std::int64_t positions = p.grid.size[0] * p.grid.size[1] * p.grid.size[2];
  scratch_cursor count(nullptr);
  class_steps_memo(count, taps(g));
  count.take<std::int64_t>(p.max_steps);
  count.take<std::int64_t>(p.classes.offset_count);
  count.take<std::int64_t>(taps(g));
  count.take<step_class>(p.classes.count());
  count.take<float>(largest * g.M);
  take_tile_scratch(count, p.kernel, positions, g.C);
  for (int i = 0; i < 3; ++i) {
    count.take<std::int64_t>(p.grid.size[i]);
    count.take<std::int64_t>(p.grid.size[i]);
  }
  p.worker_bytes = count.used();
  const std::int64_t zero[3] = {0, 0, 0};
  p.padded = plan_padded(input_box(g, zero, g.x), g.y, g.M, p.grid, limits,
                         [&](const chunk& c) { return chunk_input_box(g, c); });
  return p;
}

void pack_transposed_filter(const transposed_plan& plan, const float* F, float* packed) {
  const geometry& g = plan.g;
  const std::int64_t L = plan.kernel.lanes, T = taps(g);
  for_each_tapped_phase(plan, [&](const phase& ph) {
    float* dst = packed + ph.packed_at(plan);
    for (std::int64_t cb = 0; cb < plan.map_blocks; ++cb) {
      for (std::int64_t m = 0; m < g.M; ++m) {
        for_each_phase_tap(plan, ph, [&](std::int64_t f, std::int64_t, std::int64_t, std::int64_t) {
          for (std::int64_t l = 0; l < L; ++l) {
            const std::int64_t c = cb * L + l;
            *dst++ = c < g.C ? F[f + T * (c + g.C * m)] : 0.0f;
          }
        });
      }
    }
  });
}

void transposed_chunk(const transposed_plan& plan, const float* dY, const float* packed, const float* padded,
                      const float* bias, float* dX, std::int64_t index, void* worker_scratch, store_fn store) {
  const geometry& g = plan.g;
  tile_kernel k = plan.kernel;
  if (store != nullptr) k.store = store;
  const chunk c = plan.grid.at(index);
  const box b = chunk_input_box(g, c);
  // What the class steps point into first, at the same places in every chunk.
  scratch_cursor cursor(worker_scratch);
  class_steps_memo memo(cursor, taps(g));
  std::int64_t* off = cursor.take<std::int64_t>(plan.max_steps);
  std::int64_t* class_off = cursor.take<std::int64_t>(plan.classes.offset_count);
  std::int64_t* list = cursor.take<std::int64_t>(taps(g));
  step_class* by_class = cursor.take<step_class>(plan.classes.count());
  const box_view v = padded != nullptr
                         ? padded_view(plan.padded, padded, c.n, b)
                         : view_box(dY_instance(plan, dY, c.n), b, cursor.take<float>(b.map_pitch() * g.M));
  const tile_scratch tiles = take_tile_scratch(cursor, k, c.count(), g.C);
  const chunk_residues res(plan, c, cursor);
  const std::int64_t V = volume_positions(g);
  if (!res.all_met) store_untapped(g, c, res, bias, dX + c.n * V * g.C);
  for_each_tapped_chunk_phase(c, res, [&](const std::int64_t z0[3], const phase& ph) {
    lattice l{};
    for (int i = 0; i < 3; ++i) l.n[i] = (c.hi[i] - z0[i] + g.stride[i] - 1) / g.stride[i];
    // Each tap's place in the box from the phase's first position, maps outer.
    std::int64_t T = 0;
    for_each_phase_tap(plan, ph, [&](std::int64_t, std::int64_t f1, std::int64_t f2, std::int64_t f3) {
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
    const float* panels = packed + ph.packed_at(plan);
    const bool classes = plan.classes.count() > 0;
    if (classes && !memo.holds(off, T, v.pitch[2], panels)) plan.classes.chunk_steps(off, class_off, list, by_class);
    run_tiles({k, v.data, l, off, T * g.M, step_block(k, T), panels, g.C, dX + c.n * V * g.C, V, bias,
               classes ? &plan.classes.classes : nullptr, classes ? by_class : nullptr, T},
              tiles);
  });
}

std::uint64_t transposed_scratch_bytes(const transposed_plan& plan, int threads) {
  return plan.packed_bytes + plan.padded.bytes_at(threads) + std::uint64_t(threads) * plan.worker_bytes;
}

void transposed(const transposed_plan& plan, const float* dY, const float* F, const float* bias, float* dX,
                void* scratch, int threads) {
  auto* block = static_cast<unsigned char*>(scratch);
  auto* packed = reinterpret_cast<float*>(block);
  pack_transposed_filter(plan, F, packed);
  const float* padded =
      copy_padded_at(plan.padded, block + plan.packed_bytes, threads, [&](std::int64_t n) { return dY_instance(plan, dY, n); });
  unsigned char* workers = block + plan.packed_bytes + plan.padded.bytes_at(threads);
  const store_fn store = pass_store(plan.kernel, sizeof(float) * std::uint64_t(volume_positions(plan.g) * plan.g.C * plan.g.N),
                                    threads);
  forget_class_steps(workers, plan.worker_bytes, threads);
  run_chunks(plan.grid.chunks(), threads, workers, plan.worker_bytes, [&](std::int64_t i, unsigned char* worker) {
    transposed_chunk(plan, dY, packed, padded, bias, dX, i, worker, store);
  });
}

}  // namespace torvane::direct
