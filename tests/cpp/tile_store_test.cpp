// The turns between the kernel's rows x lanes and the arrays' maps. The
// stores of the tiles' sums: each kernel's store against a plain
// turn-around of the same sums, bit for bit, over tile shapes, runs of rows
// that start inside a tile, and blocks of maps that end ragged; with and without a bias, whose
// absence must leave a -0 as it is (0 + -0 would make it +0). The packs
// of maps into panels: each kernel's against a plain one, lanes past the
// maps zero. Which store a pass takes: past the caches for large outputs
// of run kernels on several threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "conv/direct/tile_kernel.h"

namespace torvane_test {
namespace {

using torvane::direct::isa;
using torvane::direct::store_args;

struct store_case {
  int tile_rows, lanes, first_row;
  std::int64_t tiles, rows, maps;
};

const store_case kCases[] = {
    {6, 16, 0, 8, 48, 16},  // whole 8 x 8 blocks, AVX2's tile
    {6, 16, 0, 8, 47, 13},  // a short last tile, maps of a ragged block
    {6, 32, 4, 8, 41, 24},  // a run that starts inside a tile
    {6, 8, 0, 3, 17, 8},    // the portable tile
    {8, 32, 3, 5, 33, 29},  // AVX-512's tile
    {6, 16, 5, 1, 1, 3},    // less than a block either way
    {32, 8, 5, 3, 80, 8},   // the run kernel's tile, a run from inside one
};

std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> b(v.size());
  std::memcpy(b.data(), v.data(), sizeof(float) * v.size());
  return b;
}

// Each kernel's store of a table's sums, laid out as that kernel lays them.
void expect_store_turns_the_sums_around(const torvane::direct::tile_kernel& k, const std::string& name) {
  for (const store_case& c : kCases) {
    for (bool with_bias : {false, true}) {
      SCOPED_TRACE(name + " rows " + std::to_string(c.rows) + " maps " + std::to_string(c.maps) +
                   (with_bias ? " with bias" : ""));
      // Two blocks of lanes per tile, as with 2 * lanes maps: the store
      // reads one block of each tile, a stride apart.
      const std::int64_t stride = 2 * std::int64_t{c.tile_rows} * c.lanes, map_stride = c.rows + 3;
      std::vector<float> sums(std::size_t(c.tiles * stride));
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = i % 5 == 0 ? -0.0f : 0.25f * float(i % 97) - 7.0f;
      std::vector<float> bias(std::size_t(c.maps));
      for (std::size_t m = 0; m < bias.size(); ++m) bias[m] = 0.5f * float(m) - 3.0f;
      std::vector<float> got(std::size_t(c.maps * map_stride), 99.0f), want = got;
      for (std::int64_t m = 0; m < c.maps; ++m) {
        for (std::int64_t r = 0; r < c.rows; ++r) {
          const std::int64_t in = c.first_row + r;
          // Row after row, or a run kernel's lane after lane.
          const std::int64_t at = k.runs ? m * c.tile_rows + in % c.tile_rows : in % c.tile_rows * c.lanes + m;
          const float sum = sums[std::size_t(in / c.tile_rows * stride + at)];
          want[std::size_t(m * map_stride + r)] = with_bias ? sum + bias[std::size_t(m)] : sum;
        }
      }
      const store_args a{sums.data(), stride, c.tile_rows, c.lanes, c.first_row, c.rows, c.maps, got.data(), map_stride,
                         with_bias ? bias.data() : nullptr};
      k.store(a);
      EXPECT_EQ(bits(got), bits(want));
    }
  }
}

TEST(TileStore, EveryKernelsStoreTurnsTheSumsAroundBitForBit) {
  for (isa set : {isa::portable, isa::avx2, isa::avx512}) {
    if (!torvane::direct::cpu_runs(set)) continue;
    expect_store_turns_the_sums_around(torvane::direct::kernel_for(set), torvane::direct::isa_name(set));
    // The run kernel of 16 maps in rows of 32 positions, where the set has one.
    const torvane::direct::tile_kernel runs = torvane::direct::kernel_for(set, 16, 32);
    if (runs.runs) expect_store_turns_the_sums_around(runs, std::string(torvane::direct::isa_name(set)) + " runs");
  }
  // Sums that lie lane after lane, as a run kernel's do: the plain store
  // and the ones past the caches, on every CPU and with AVX-512 (the
  // outputs of the maps start at every alignment within a line).
  std::vector<std::pair<torvane::direct::store_fn, std::string>> stores = {
      {torvane::direct::store_runs_portable, "runs"}, {torvane::direct::store_runs_streaming, "runs streamed"}};
#if TORVANE_DIRECT_X86
  if (torvane::direct::cpu_runs(isa::avx512)) {
    stores.emplace_back(torvane::direct::store_runs_streaming_avx512, "avx512 runs streamed");
  }
#endif
  for (const auto& [store, name] : stores) {
    const torvane::direct::tile_kernel runs{isa::portable, 32, 8, nullptr, store, nullptr, true};
    expect_store_turns_the_sums_around(runs, name);
  }
}

// Streamed stores where a run kernel's pass on several threads writes at
// least the limit; the kernel's own store otherwise.
TEST(TileStore, PassesStreamLargeOutputsOfRunKernelsOnSeveralThreads) {
  using torvane::direct::pass_store;
  const torvane::direct::tile_kernel runs{isa::portable, 32, 8, nullptr, torvane::direct::store_runs_portable, nullptr, true};
  const torvane::direct::tile_kernel rows = torvane::direct::kernel_for(isa::portable);
  const std::uint64_t limit = torvane::direct::kStreamBytes;
  EXPECT_EQ(pass_store(runs, limit, 2), torvane::direct::store_runs_streaming);
  EXPECT_EQ(pass_store(runs, limit - 4, 15), runs.store);
  EXPECT_EQ(pass_store(runs, 4 * limit, 1), runs.store);
  EXPECT_EQ(pass_store(rows, 4 * limit, 15), rows.store);
#if TORVANE_DIRECT_X86
  // AVX-512's run kernel streams in whole lines.
  const torvane::direct::tile_kernel wide_runs = torvane::direct::kernel_for(isa::avx512, 16, 32);
  if (torvane::direct::cpu_runs(isa::avx512) && wide_runs.runs) {
    EXPECT_EQ(pass_store(wide_runs, limit, 2), torvane::direct::store_runs_streaming_avx512);
  }
#endif
}

TEST(TileStore, EveryKernelsPackTurnsTheMapsAroundBitForBit) {
  struct pack_case {
    int lanes;
    std::int64_t rows, maps;
  };
  const pack_case cases[] = {{16, 64, 16}, {16, 61, 13}, {8, 7, 3}, {32, 40, 29}, {16, 9, 0}};
  for (isa set : {isa::portable, isa::avx2, isa::avx512}) {
    if (!torvane::direct::cpu_runs(set)) continue;
    const torvane::direct::tile_kernel k = torvane::direct::kernel_for(set);
    for (const pack_case& c : cases) {
      SCOPED_TRACE(std::string(torvane::direct::isa_name(set)) + " rows " + std::to_string(c.rows) + " maps " +
                   std::to_string(c.maps));
      const std::int64_t map_stride = c.rows + 5;
      std::vector<float> in(std::size_t(std::max<std::int64_t>(1, c.maps) * map_stride));
      for (std::size_t i = 0; i < in.size(); ++i) in[i] = i % 7 == 0 ? -0.0f : 0.5f * float(i % 89) - 11.0f;
      std::vector<float> got(std::size_t(c.rows * c.lanes), 99.0f), want = got;
      for (std::int64_t j = 0; j < c.rows; ++j) {
        for (std::int64_t l = 0; l < c.lanes; ++l) {
          want[std::size_t(j * c.lanes + l)] = l < c.maps ? in[std::size_t(l * map_stride + j)] : 0.0f;
        }
      }
      k.pack({in.data(), map_stride, c.maps, c.rows, c.lanes, got.data()});
      EXPECT_EQ(bits(got), bits(want));
    }
  }
}

}  // namespace
}  // namespace torvane_test
