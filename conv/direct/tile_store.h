// Between the kernel's rows x lanes and the arrays' maps, whose positions
// lie together: the store of a pass's sums into its output, and the pack
// of a volume's maps into a panel of lanes.
//
// The store takes the rows of a few tiles that follow each other in the
// output (consecutive positions of every map), one block of lanes (maps)
// at a time. The tiles' sums lie row after row, `lanes` floats a row, so
// the store turns each block of rows x lanes around. Each value goes as it
// is, or plus its map's bias: the same bits in every variant.
#pragma once

#include <cstdint>

namespace torvane::direct {

struct store_args {
  const float* sums;         // the first tile's sums of the block: tile_rows x lanes
  std::int64_t tile_stride;  // floats from a tile's sums to the next tile's
  int tile_rows;             // rows per tile
  int lanes;                 // floats per row of sums
  int first_row;             // where in the first tile the rows start
  std::int64_t rows;         // rows to store, the tiles' rows one after another
  std::int64_t maps;         // lanes to store (at most lanes)
  float* out;                // where the first row of lane 0 goes
  std::int64_t map_stride;   // between the lanes' outputs
  const float* bias;         // one per lane, or null
};

using store_fn = void (*)(const store_args&);

// One value: row `row` of lane m. Without a bias the sum goes as it is (a
// -0 stays -0).
inline void store_one(const store_args& a, std::int64_t row, std::int64_t m) {
  const std::int64_t in = a.first_row + row;
  const float sum = a.sums[in / a.tile_rows * a.tile_stride + in % a.tile_rows * a.lanes + m];
  a.out[m * a.map_stride + row] = a.bias == nullptr ? sum : sum + a.bias[m];
}

// What a store by blocks of whole_rows x whole_maps leaves: the last rows
// of the whole blocks of maps, then the last maps.
inline void store_rest(const store_args& a, std::int64_t whole_rows, std::int64_t whole_maps) {
  for (std::int64_t m = 0; m < whole_maps; ++m) {
    for (std::int64_t row = whole_rows; row < a.rows; ++row) store_one(a, row, m);
  }
  for (std::int64_t m = whole_maps; m < a.maps; ++m) {
    for (std::int64_t row = 0; row < a.rows; ++row) store_one(a, row, m);
  }
}

// The pack, the other way round: panel[j * lanes + l] = in[l * map_stride + j]
// for the rows j of consecutive positions, and 0 in the lanes past `maps`.
struct pack_args {
  const float* in;          // lane 0's first position
  std::int64_t map_stride;  // between the lanes' maps
  std::int64_t maps;        // lanes to fill from the maps (at most lanes)
  std::int64_t rows;        // positions
  int lanes;                // floats per row of the panel
  float* panel;
};

using pack_fn = void (*)(const pack_args&);

// What a pack by blocks of whole_rows positions x whole_maps lanes leaves:
// the last positions of the whole blocks of maps, then every position's
// last lanes.
inline void pack_rest(const pack_args& a, std::int64_t whole_rows, std::int64_t whole_maps) {
  for (std::int64_t j = whole_rows; j < a.rows; ++j) {
    for (std::int64_t l = 0; l < whole_maps; ++l) a.panel[j * a.lanes + l] = a.in[l * a.map_stride + j];
  }
  for (std::int64_t j = 0; j < a.rows; ++j) {
    float* dst = a.panel + j * a.lanes;
    for (std::int64_t l = whole_maps; l < a.lanes; ++l) dst[l] = l < a.maps ? a.in[l * a.map_stride + j] : 0.0f;
  }
}

// A pack by blocks of Block positions x Block maps, each turned around by
// turn(j0, l0) (an instruction set's own), then the rest.
template <int Block, typename Turn>
void pack_in_blocks(const pack_args& a, Turn turn) {
  const std::int64_t whole_rows = a.rows / Block * Block, whole_maps = a.maps / Block * Block;
  for (std::int64_t j0 = 0; j0 < whole_rows; j0 += Block) {
    for (std::int64_t l0 = 0; l0 < whole_maps; l0 += Block) turn(j0, l0);
  }
  pack_rest(a, whole_rows, whole_maps);
}

// Plain loops, for every CPU.
void store_rows_portable(const store_args& a);
void pack_rows_portable(const pack_args& a);
// For a run kernel, whose tiles' sums lie lane after lane (tile_kernel.h):
// each map's rows copied as they lie, `lanes` unused.
void store_runs_portable(const store_args& a);
// The same, past the caches, for outputs that no cache holds until they
// are read (support/stream_store.h); done when it returns.
void store_runs_streaming(const store_args& a);
// A run kernel's stores in vectors of 16 floats, plain and past the caches,
// for CPUs that run AVX-512F (defined where TORVANE_DIRECT_X86).
void store_runs_avx512(const store_args& a);
void store_runs_streaming_avx512(const store_args& a);
// 16 x 16 blocks turned in AVX-512 registers, the rest by plain loops;
// for CPUs that run AVX-512F (defined where TORVANE_DIRECT_X86).
void pack_rows_avx512(const pack_args& a);
// 8 x 8 blocks turned in AVX registers, the rest by plain loops; for CPUs
// that run AVX2 (defined where TORVANE_DIRECT_X86).
void store_rows_avx2(const store_args& a);
void pack_rows_avx2(const pack_args& a);

}  // namespace torvane::direct
