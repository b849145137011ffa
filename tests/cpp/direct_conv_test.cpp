// The direct convolution engine against the plain references, with every
// kernel this CPU runs (forced in turn): forward, transposed (the data
// gradient) and filter gradient over shapes whose tiles, map blocks and
// chunks come out ragged along every dimension, at strides and dilations
// 1-3, with pads at and beyond the filter's reach. Small integers make
// every sum exact in any order, so results must match exactly; real
// values then check that 1 thread and the machine's count give the same
// bits. Each output starts as NaN, so an element left unwritten shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conv/direct/direct.h"
#include "direct_reference.h"

namespace torvane_test {
namespace {

using torvane::direct::chunking;
using torvane::direct::geometry;
using torvane::direct::isa;

struct shape_case {
  const char* what;
  std::int64_t x[3], f[3], stride[3], lower[3], higher[3], dilation[3];
  std::int64_t C, M, N;
};

const shape_case kShapes[] = {
    {"3^3 filter, pad 1, ragged tiles", {7, 6, 5}, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 3, 5, 2},
    {"strides 2 3 1, uneven pads", {9, 8, 7}, {3, 2, 3}, {2, 3, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}, 2, 7, 1},
    {"dilations 2 3 1", {11, 10, 6}, {3, 2, 2}, {1, 1, 1}, {2, 1, 0}, {2, 2, 1}, {2, 3, 1}, 4, 3, 2},
    {"stride 3 beyond a dilated filter of 2", {10, 9, 8}, {2, 2, 2}, {3, 3, 2}, {1, 0, 1}, {1, 2, 0}, {2, 1, 3}, 3, 4, 1},
    {"stride 3, filter 2: volume positions no tap reaches", {8, 7, 9}, {2, 2, 1}, {3, 3, 3}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 2, 3, 2},
    {"pads beyond the filter: windows wholly in the pad", {4, 3, 5}, {3, 2, 2}, {1, 2, 1}, {4, 3, 2}, {3, 3, 2}, {1, 1, 2}, 2, 3, 1},
    {"1^3 filter, stride 2", {9, 5, 4}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 5, 6, 1},
    {"maps past one block of lanes, several instances", {6, 5, 4}, {3, 3, 2}, {1, 2, 1}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, 17, 33, 3},
    {"filter as large as the volume", {3, 4, 2}, {3, 4, 2}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 9, 19, 5},
    {"long rows", {43, 3, 2}, {5, 1, 2}, {1, 1, 1}, {2, 0, 1}, {2, 0, 0}, {3, 1, 1}, 2, 2, 2},
    // Rows whose positions AVX-512's run kernel holds in its lanes: in the
    // second, output rows that are not consecutive in dX (a stride along
    // dim 2), so its sums are stored row by row.
    {"rows of 64, few maps", {64, 5, 4}, {3, 3, 2}, {1, 1, 1}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, 6, 13, 2},
    {"rows of 32, strides 1 2 3, dilation 2 along dim 1", {32, 9, 10}, {3, 2, 2}, {1, 2, 3}, {2, 0, 1}, {2, 1, 0},
     {2, 1, 1}, 9, 16, 1},
    // Rows whose tiles of 8 positions (AVX-512's row kernel), and of 6 (the
    // others'), each meet the same taps of a dilation's pad along dim 1,
    // which they leave out.
    {"rows of 32 at dilation 8, pad 8 along dim 1", {32, 4, 3}, {3, 3, 2}, {1, 1, 1}, {8, 1, 0}, {8, 1, 1}, {8, 1, 1}, 5,
     9, 2},
    {"rows of 24 at dilation 6, pad 6 along dim 1", {24, 3, 2}, {3, 2, 2}, {1, 1, 1}, {6, 0, 1}, {6, 1, 0}, {6, 1, 1}, 4,
     7, 1},
    // Maps that fill whole tiles of the filter gradient (24: 4 of 6 rows, 3
    // of 8), whose tiles leave out the positions where their tap reads the
    // pad along dims 2 and 3; in the second some taps reach no position.
    {"24 maps, pads along every dim", {9, 7, 6}, {3, 3, 2}, {1, 2, 1}, {1, 1, 0}, {1, 0, 1}, {1, 1, 2}, 24, 5, 2},
    {"24 maps, pads beyond the filter", {4, 3, 5}, {3, 2, 2}, {1, 2, 1}, {4, 3, 2}, {3, 3, 2}, {1, 1, 2}, 24, 3, 1},
    // More steps than one block of the widest kernels takes (896): the
    // tiles' sums wait between blocks, forward (40 x 27 = 1080 steps) and
    // transposed (27 x 36); and for the run kernel (100 x 9).
    {"40 maps x 27 taps: steps in two blocks", {6, 5, 4}, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 40, 36, 1},
    {"rows of 32, 100 maps x 9 taps: steps in two blocks", {32, 3, 2}, {3, 3, 1}, {1, 1, 1}, {1, 1, 0}, {1, 1, 0},
     {1, 1, 1}, 100, 8, 1},
    {"no instance: no output, a filter gradient of zeros", {5, 4, 3}, {2, 2, 2}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 3, 4, 0},
};

geometry geometry_of(const shape_case& s) {
  geometry g{};
  for (int i = 0; i < 3; ++i) {
    g.x[i] = s.x[i];
    g.f[i] = s.f[i];
    g.stride[i] = s.stride[i];
    g.pad[i] = s.lower[i];
    g.dilation[i] = s.dilation[i];
    g.y[i] = (s.x[i] + s.lower[i] + s.higher[i] - s.dilation[i] * (s.f[i] - 1) - 1) / s.stride[i] + 1;
  }
  g.C = s.C;
  g.M = s.M;
  g.N = s.N;
  return g;
}

// The default chunks, chunks of a few positions (cut along every dim) and
// chunks of some 24, several along dims 2 and 3, whose last quarter the
// passes halve.
chunking chunks_of(const geometry& g, double positions) {
  chunking c;
  c.flops = 2.0 * double(g.C * g.M * torvane::direct::taps(g)) * positions;
  c.min_flops = 0;
  c.wide_halo_factor = 1;
  return c;
}
chunking tiny_chunks(const geometry& g) { return chunks_of(g, 5); }
chunking small_chunks(const geometry& g) { return chunks_of(g, 24); }

std::vector<float> values(std::int64_t n, bool integers, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> small(-3, 3);
  std::uniform_real_distribution<float> real(-1.0f, 1.0f);
  std::vector<float> v(static_cast<std::size_t>(n));
  for (float& e : v) e = integers ? static_cast<float>(small(rng)) : real(rng);
  return v;
}

std::vector<float> unwritten(std::int64_t n) {
  return std::vector<float>(static_cast<std::size_t>(n), std::numeric_limits<float>::quiet_NaN());
}

// 64-byte aligned scratch of a pass, holding NaNs: a pass must not take
// any of it for zeros.
struct scratch {
  explicit scratch(std::uint64_t bytes) : block(bytes / 64 + 2) { std::memset(block.data(), 0xff, block.size() * sizeof(line)); }
  void* data() { return block.data(); }
  struct alignas(64) line {
    unsigned char b[64];
  };
  std::vector<line> block;
};

// The three passes of one shape, each with its own plan. The forward and
// the transposed pass take a bias or none (the convolution's data
// gradient has none).
struct passes {
  geometry g;
  std::vector<float> X, F, B, BC, dY;

  passes(const geometry& geo, bool integers, bool bias) : g(geo) {
    const std::int64_t V = torvane::direct::volume_positions(g), P = torvane::direct::output_positions(g);
    X = values(V * g.C * g.N, integers, 1);
    F = values(torvane::direct::taps(g) * g.C * g.M, integers, 2);
    if (bias) {
      B = values(g.M, integers, 3);
      BC = values(g.C, integers, 4);
    }
    dY = values(P * g.M * g.N, integers, 5);
  }

  std::vector<float> forward(const chunking& limits, int threads) const {
    return forward(torvane::direct::plan_forward(g, limits), threads);
  }
  std::vector<float> forward(const torvane::direct::forward_plan& plan, int threads) const {
    std::vector<float> Y = unwritten(torvane::direct::output_positions(g) * g.M * g.N);
    scratch s(torvane::direct::forward_scratch_bytes(plan, threads));
    torvane::direct::forward(plan, X.data(), F.data(), B.empty() ? nullptr : B.data(), Y.data(), s.data(), threads);
    return Y;
  }
  std::vector<float> transposed(const chunking& limits, int threads) const {
    return transposed(torvane::direct::plan_transposed(g, limits), threads);
  }
  std::vector<float> transposed(const torvane::direct::transposed_plan& plan, int threads) const {
    std::vector<float> dX = unwritten(torvane::direct::volume_positions(g) * g.C * g.N);
    scratch s(torvane::direct::transposed_scratch_bytes(plan, threads));
    torvane::direct::transposed(plan, dY.data(), F.data(), BC.empty() ? nullptr : BC.data(), dX.data(), s.data(),
                                threads);
    return dX;
  }
  std::vector<float> filter_grad(const chunking& limits, int threads) const {
    const auto plan = torvane::direct::plan_filter_grad(g, limits);
    std::vector<float> dF = unwritten(torvane::direct::taps(g) * g.C * g.M);
    scratch s(torvane::direct::filter_grad_scratch_bytes(plan, threads));
    torvane::direct::filter_grad(plan, X.data(), dY.data(), dF.data(), s.data(), threads);
    return dF;
  }
};

// Forces a kernel for the life of the object.
class forced_kernel {
 public:
  explicit forced_kernel(isa set) : ok_(torvane::direct::force_isa(set)) {}
  ~forced_kernel() { torvane::direct::unforce_isa(); }
  forced_kernel(const forced_kernel&) = delete;
  forced_kernel& operator=(const forced_kernel&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

std::vector<isa> runnable_kernels() {
  std::vector<isa> sets;
  for (isa s : {isa::portable, isa::avx2, isa::avx512}) {
    if (torvane::direct::cpu_runs(s)) sets.push_back(s);
  }
  return sets;
}

std::int64_t mismatches(const std::vector<float>& got, const std::vector<double>& want) {
  std::int64_t bad = 0;
  for (std::size_t i = 0; i < got.size(); ++i) bad += !(double{got[i]} == want[i]);
  return bad;
}

int machine_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 1 ? static_cast<int>(n) : 4;
}

// fn(shape, its geometry, its passes' inputs (small integers or real
// values, with biases), its tiny chunks) for every shape of the table under
// every kernel this CPU runs.
template <typename Fn>
void for_every_kernel_and_shape(bool integers, Fn fn) {
  for (isa set : runnable_kernels()) {
    const forced_kernel kernel(set);
    for (const shape_case& s : kShapes) {
      const geometry g = geometry_of(s);
      const passes p(g, integers, true);
      SCOPED_TRACE(std::string(torvane::direct::isa_name(set)) + ", " + s.what);
      fn(s, g, p, tiny_chunks(g));
    }
  }
}

TEST(DirectConv, EveryKernelMatchesTheReferences) {
  for (isa set : runnable_kernels()) {
    const forced_kernel kernel(set);
    ASSERT_TRUE(kernel.ok());
    for (const shape_case& s : kShapes) {
      const geometry g = geometry_of(s);
      const passes p(g, true, &s - kShapes < 5);
      const auto Y = reference_forward(g, p.X, p.F, p.B);
      const auto dX = reference_transposed(g, p.dY, p.F, p.BC);
      const auto dF = reference_filter_grad(g, p.X, p.dY);
      for (const chunking& limits : {chunking{}, tiny_chunks(g), small_chunks(g)}) {
        SCOPED_TRACE(std::string(torvane::direct::isa_name(set)) + ", " + s.what + ", chunks of " +
                     std::to_string(limits.flops / (2.0 * double(g.C * g.M * torvane::direct::taps(g)))) + " positions");
        EXPECT_EQ(mismatches(p.forward(limits, 3), Y), 0) << "forward";
        EXPECT_EQ(mismatches(p.transposed(limits, 3), dX), 0) << "transposed";
        EXPECT_EQ(mismatches(p.filter_grad(limits, 3), dF), 0) << "filter gradient";
      }
    }
  }
}

// On one thread a small volume with pads is copied once a pass, whole
// instances with their pads' zeros, and the chunks read their boxes there
// (padded.h): C2's passes do, C1's (beyond the bound) do not, and neither
// does a pass on several threads. Every kernel, on every shape of the
// table cut into tiny chunks, matches the references so.
TEST(DirectConv, OneThreadReadsSmallPaddedVolumesFromOneCopyAPass) {
  const geometry c2{{16, 16, 16}, {16, 16, 16}, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 32, 64, 2};
  const geometry c1{{32, 32, 32}, {32, 32, 32}, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 16, 32, 4};
  // Pads of 2^20 beyond strides of 2^20: 3^3 outputs, whose whole box has
  // 2^63 positions and more.
  const std::int64_t far = std::int64_t{1} << 20;
  const geometry sparse{{1, 1, 1}, {3, 3, 3}, {1, 1, 1}, {far, far, far}, {far, far, far}, {1, 1, 1}, 2, 3, 1};
  chunking never;
  never.padded_bytes = 0;
  for (const auto& [g, copied] : {std::pair<geometry, bool>{c2, true}, {c1, false}, {sparse, false}}) {
    for (const chunking& limits : {chunking{}, never}) {
      const bool want = copied && limits.padded_bytes != 0;
      const torvane::direct::padded_instances of[] = {torvane::direct::plan_forward(g, limits).padded,
                                                      torvane::direct::plan_transposed(g, limits).padded,
                                                      torvane::direct::plan_filter_grad(g, limits).padded};
      for (const auto& p : of) {
        EXPECT_EQ(p.bytes_at(1) != 0, want) << "x " << g.x[0] << ", stride " << g.stride[0];
        EXPECT_EQ(p.bytes_at(15), 0u);
      }
    }
  }
  for_every_kernel_and_shape(true, [](const shape_case& s, const geometry& g, const passes& p, const chunking& limits) {
    if (&s == kShapes) {
      EXPECT_NE(torvane::direct::plan_forward(g, limits).padded.bytes, 0u);
      EXPECT_NE(torvane::direct::plan_transposed(g, limits).padded.bytes, 0u);
      EXPECT_NE(torvane::direct::plan_filter_grad(g, limits).padded.bytes, 0u);
    }
    EXPECT_EQ(mismatches(p.forward(limits, 1), reference_forward(g, p.X, p.F, p.B)), 0) << "forward";
    EXPECT_EQ(mismatches(p.transposed(limits, 1), reference_transposed(g, p.dY, p.F, p.BC)), 0) << "transposed";
    EXPECT_EQ(mismatches(p.filter_grad(limits, 1), reference_filter_grad(g, p.X, p.dY)), 0) << "filter gradient";
  });
}

// A grid whose last quarter of chunks is halved still covers every
// position of every instance once: along dim 3, or dim 2 where the chunks
// hold one plane; none where a chunk at a ragged end holds one position.
TEST(DirectConv, GridsWithHalvedTailsCoverEveryPositionOnce) {
  struct grid_case {
    std::int64_t dims[3], size[3], N;
    bool halves;
  };
  const grid_case cases[] = {
      {{32, 32, 32}, {32, 8, 4}, 4, true},   // C1's grid, cut along dim 3
      {{16, 16, 16}, {16, 4, 2}, 2, true},   // C2's
      {{9, 8, 5}, {9, 3, 1}, 3, true},       // one plane a chunk: cut along dim 2, ragged ends
      {{9, 7, 5}, {9, 3, 1}, 3, false},      // the last chunk along dim 2 holds one row
      {{9, 7, 4}, {9, 2, 3}, 2, false},      // the last chunk along dim 3 holds one plane
      {{5, 1, 1}, {5, 1, 1}, 6, false},      // nothing to cut
  };
  for (const grid_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dims[0]) + "x" + std::to_string(c.dims[1]) + "x" + std::to_string(c.dims[2]) + " in " +
                 std::to_string(c.size[0]) + "x" + std::to_string(c.size[1]) + "x" + std::to_string(c.size[2]));
    torvane::direct::chunk_grid grid{{c.dims[0], c.dims[1], c.dims[2]}, {c.size[0], c.size[1], c.size[2]}, {}, c.N};
    for (int i = 0; i < 3; ++i) grid.count[i] = (c.dims[i] + c.size[i] - 1) / c.size[i];
    const std::int64_t whole = grid.chunks();
    grid.halve_tail();
    EXPECT_EQ(grid.chunks(), c.halves ? whole + whole / 4 : whole);
    const std::int64_t V = c.dims[0] * c.dims[1] * c.dims[2];
    std::vector<int> seen(std::size_t(V * c.N), 0);
    for (std::int64_t i = 0; i < grid.chunks(); ++i) {
      const torvane::direct::chunk k = grid.at(i);
      ASSERT_GT(k.count(), 0) << "chunk " << i;
      for (std::int64_t z = k.lo[2]; z < k.hi[2]; ++z)
        for (std::int64_t y = k.lo[1]; y < k.hi[1]; ++y)
          for (std::int64_t x = k.lo[0]; x < k.hi[0]; ++x) ++seen[std::size_t(k.n * V + x + c.dims[0] * (y + c.dims[1] * z))];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::int64_t(seen.size()));
  }
}

TEST(DirectConv, SameBitsAtOneThreadAndAtTheMachinesCount) {
  const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  for_every_kernel_and_shape(false, [&](const shape_case&, const geometry&, const passes& p, const chunking& limits) {
    const int many = machine_threads();
    EXPECT_TRUE(same_bits(p.forward(limits, 1), p.forward(limits, many))) << "forward";
    EXPECT_TRUE(same_bits(p.transposed(limits, 1), p.transposed(limits, many))) << "transposed";
    EXPECT_TRUE(same_bits(p.filter_grad(limits, 1), p.filter_grad(limits, many))) << "filter gradient";
  });
}

// A pass keeps each worker's last class steps in its scratch for the next
// chunk. Two passes whose plans, boxes and tap offsets look alike (the
// pads along dim 2 mirrored: 2 below and none above, then the other way
// round) but whose classes take other taps: the second, in the first's
// scratch, must make its own.
TEST(DirectConv, APassKeepsNoStepsOfThePassBeforeItInTheSameScratch) {
  const geometry below{{6, 6, 6}, {6, 6, 6}, {3, 3, 3}, {1, 1, 1}, {1, 2, 1}, {1, 1, 1}, 3, 5, 2};
  const geometry above{{6, 6, 6}, {6, 6, 6}, {3, 3, 3}, {1, 1, 1}, {1, 0, 1}, {1, 1, 1}, 3, 5, 2};
  for (isa set : runnable_kernels()) {
    const forced_kernel kernel(set);
    SCOPED_TRACE(torvane::direct::isa_name(set));
    const auto first = torvane::direct::plan_forward(below), second = torvane::direct::plan_forward(above);
    ASSERT_GT(second.classes.count(), 0);
    ASSERT_EQ(first.packed_bytes, second.packed_bytes);
    const passes a(below, true, true), b(above, true, true);
    for (int threads : {1, 3}) {
      scratch s(torvane::direct::forward_scratch_bytes(first, threads));
      std::vector<float> Y = unwritten(torvane::direct::output_positions(below) * below.M * below.N);
      torvane::direct::forward(first, a.X.data(), a.F.data(), a.B.data(), Y.data(), s.data(), threads);
      torvane::direct::forward(second, b.X.data(), b.F.data(), b.B.data(), Y.data(), s.data(), threads);
      EXPECT_EQ(mismatches(Y, reference_forward(above, b.X, b.F, b.B)), 0) << threads << " threads";
    }
  }
}

// Outputs of 8 MiB, which a run kernel's passes on several threads write
// past the caches: the references' values, and the bits of one thread,
// whose stores are plain.
TEST(DirectConv, LargeOutputsStreamedOnSeveralThreadsKeepTheirBits) {
  const geometry forward_g{{32, 32, 32}, {32, 32, 32}, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 1, 16, 4};
  const geometry transposed_g{{32, 32, 32}, {32, 32, 32}, {3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 16, 1, 4};
  const std::uint64_t bytes = std::uint64_t{32 * 32 * 32} * 16 * 4 * sizeof(float);
  ASSERT_GE(bytes, torvane::direct::kStreamBytes);
  const passes f(forward_g, true, true), t(transposed_g, true, true);
  const auto fplan = torvane::direct::plan_forward(forward_g);
  const auto tplan = torvane::direct::plan_transposed(transposed_g);
  // Where the CPU has a run kernel, these passes take it, and so stream.
  if (fplan.kernel.runs) {
    EXPECT_EQ(torvane::direct::pass_store(fplan.kernel, bytes, 4), fplan.kernel.stream);
  }
  if (tplan.kernel.runs) {
    EXPECT_EQ(torvane::direct::pass_store(tplan.kernel, bytes, 4), tplan.kernel.stream);
  }
  const std::vector<float> Y = f.forward(fplan, 4), dX = t.transposed(tplan, 4);
  EXPECT_EQ(mismatches(Y, reference_forward(forward_g, f.X, f.F, f.B)), 0) << "forward";
  EXPECT_EQ(mismatches(dX, reference_transposed(transposed_g, t.dY, t.F, t.BC)), 0) << "transposed";
  const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  EXPECT_TRUE(same_bits(Y, f.forward(fplan, 1))) << "forward";
  EXPECT_TRUE(same_bits(dX, t.transposed(tplan, 1))) << "transposed";
}

// Tiles at the faces leave out their taps on the pad (beyond dY in the
// transposed pass), terms of a zero and a finite tap: the same bits as the
// whole sums, which the plans without classes take.
TEST(DirectConv, FacesLeaveOutTheirPadTapsWithTheSameBits) {
  const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  int forward_classes = 0, transposed_classes = 0;
  for (isa set : runnable_kernels()) {
    const forced_kernel kernel(set);
    for (const shape_case& s : kShapes) {
      const geometry g = geometry_of(s);
      for (const chunking& limits : {chunking{}, tiny_chunks(g)}) {
        SCOPED_TRACE(std::string(torvane::direct::isa_name(set)) + ", " + s.what);
        const auto fwd = torvane::direct::plan_forward(g, limits);
        const auto tr = torvane::direct::plan_transposed(g, limits);
        auto whole_fwd = fwd;
        auto whole_tr = tr;
        whole_fwd.classes = {};
        whole_tr.classes = {};
        forward_classes += fwd.classes.count() > 0;
        transposed_classes += tr.classes.count() > 0;
        for (const bool bias : {false, true}) {
          const passes p(g, false, bias);
          if (fwd.classes.count() > 0) {
            EXPECT_TRUE(same_bits(p.forward(fwd, 3), p.forward(whole_fwd, 3))) << "forward";
          }
          if (tr.classes.count() > 0) {
            EXPECT_TRUE(same_bits(p.transposed(tr, 3), p.transposed(whole_tr, 3))) << "transposed";
          }
        }
      }
    }
  }
  EXPECT_GT(forward_classes, 0) << "no shape of the table leaves taps out in the forward pass";
  EXPECT_GT(transposed_classes, 0) << "no shape of the table leaves taps out in the transposed pass";
}

// The classes' taps, and with them a chunk's class offsets, stay within
// 16 times the filter's: 5^3 taps with a pad along every dim would give 55
// times with classes along all three dims, so they keep to dims 2 and 3
// (14 times); 3^3 taps at dilation 8 and pad 8 along dim 1 take dim 1 too
// (12.7 times) wherever the row kernel's tiles of 8 meet its reach.
TEST(DirectConv, ClassesHoldABoundedNumberOfTaps) {
  const shape_case wide = {"", {64, 6, 6}, {5, 5, 5}, {1, 1, 1}, {16, 2, 2}, {16, 2, 2}, {8, 1, 1}, 3, 4, 1};
  const shape_case dilated = {"", {32, 4, 4}, {3, 3, 3}, {1, 1, 1}, {8, 1, 1}, {8, 1, 1}, {8, 1, 1}, 5, 6, 1};
  for (isa set : runnable_kernels()) {
    const forced_kernel kernel(set);
    SCOPED_TRACE(torvane::direct::isa_name(set));
    for (const shape_case* s : {&wide, &dilated}) {
      const geometry g = geometry_of(*s);
      const auto plan = torvane::direct::plan_forward(g);
      ASSERT_GT(plan.classes.count(), 0);
      EXPECT_LE(plan.classes.offset_count, 16 * g.C * torvane::direct::taps(g));
      const bool along_dim1 = plan.classes.classes.ranges[0].size() > 1;
      EXPECT_EQ(along_dim1, s == &dilated && torvane::direct::active_kernel(g.M).rows == 8);
    }
  }
}

// A stride far beyond the filter's reach along dim 1 leaves most volume
// positions to no tap, and gives nearly every position of a chunk a phase
// of its own. Every chunk used to walk all the stride's residues: with
// chunks of 64 positions, about 10^10 phases.
TEST(DirectConv, TransposedWithAStrideFarBeyondTheFilter) {
  const std::int64_t stride = std::int64_t{1} << 17;
  const shape_case far = {"", {2 * stride + 2, 3, 2}, {2, 2, 1}, {stride, 2, 1}, {0, 1, 0}, {0, 0, 0}, {1, 1, 1}, 2, 3, 1};
  const geometry g = geometry_of(far);
  ASSERT_EQ(g.y[0], 3);
  const passes p(g, true, true);
  const auto dX = reference_transposed(g, p.dY, p.F, p.BC);
  chunking small;
  small.sum_bytes = 64 * g.C * sizeof(float);
  for (isa set : runnable_kernels()) {
    const forced_kernel kernel(set);
    for (const chunking& limits : {chunking{}, small}) {
      SCOPED_TRACE(torvane::direct::isa_name(set));
      EXPECT_EQ(mismatches(p.transposed(limits, 3), dX), 0);
    }
  }
}

TEST(DirectConv, KernelsTheCpuCannotRunAreRefused) {
  EXPECT_TRUE(torvane::direct::cpu_runs(isa::portable));
  for (isa set : {isa::avx2, isa::avx512}) {
    const isa before = torvane::direct::active_isa();
    const forced_kernel kernel(set);
    EXPECT_EQ(kernel.ok(), torvane::direct::cpu_runs(set));
    EXPECT_EQ(torvane::direct::active_isa(), kernel.ok() ? set : before);
  }
}

TEST(DirectConv, ServesShapesWithATilesWorthOfPositions) {
  geometry g = geometry_of(kShapes[0]);
  EXPECT_TRUE(torvane::direct::direct_serves(g));
  // The fully-connected shape: one output position per instance.
  g = geometry_of(kShapes[8]);
  EXPECT_EQ(torvane::direct::output_positions(g), 1);
  EXPECT_FALSE(torvane::direct::direct_serves(g));
  // 3^3 taps of 64 maps: dilation 4 (windows of 187 KB) for the engine,
  // dilation 8 (1.3 MB, whose chunks would each copy a window) not.
  for (const std::int64_t d : {4, 8}) {
    const shape_case s = {"", {32, 32, 32}, {3, 3, 3}, {1, 1, 1}, {d, d, d}, {d, d, d}, {d, d, d}, 64, 64, 1};
    EXPECT_EQ(torvane::direct::direct_serves(geometry_of(s)), d == 4) << "dilation " << d;
  }
}

}  // namespace
}  // namespace torvane_test
