// The kernel for every CPU: 6 rows x 8 lanes in plain C++. With GCC and
// Clang the lanes are vectors of the compiler's generic vector extension,
// which becomes SSE on any x86-64 and NEON on ARM; their vectoriser,
// left to plain loops here, regroups the lanes across the rows instead.
// Other compilers get the plain loops.
#include <cstring>

#include "conv/direct/tile_kernel.h"

namespace torvane::direct {
namespace {

constexpr int kRows = 6;
constexpr int kLanes = 8;

#if defined(__GNUC__)
typedef float lane4 __attribute__((vector_size(16)));

lane4 load4(const float* p) {
  lane4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <bool Indexed>
void tile_portable_steps(const tile_args& a) {
  lane4 acc[kRows][2];
  for (int r = 0; r < kRows; ++r) {
    for (int h = 0; h < 2; ++h) acc[r][h] = a.accumulate ? load4(a.out + r * kLanes + 4 * h) : lane4{0, 0, 0, 0};
  }
  const float* base[kRows];
  for (int r = 0; r < kRows; ++r) base[r] = a.base[r];
  const std::int64_t* const off = a.off;
  const std::int64_t steps = a.steps;
  for (std::int64_t s = 0; s < steps; ++s) {
    const std::int64_t o = off[s];
    const float* const panel = step_panel<Indexed>(a, s, kLanes);
    const lane4 p0 = load4(panel), p1 = load4(panel + 4);
    for (int r = 0; r < kRows; ++r) {
      const float v = base[r][o];
      const lane4 x = {v, v, v, v};
      acc[r][0] += x * p0;
      acc[r][1] += x * p1;
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int h = 0; h < 2; ++h) std::memcpy(a.out + r * kLanes + 4 * h, &acc[r][h], sizeof(lane4));
  }
}
#else
template <bool Indexed>
void tile_portable_steps(const tile_args& a) {
  float acc[kRows][kLanes];
  for (int r = 0; r < kRows; ++r) {
    for (int l = 0; l < kLanes; ++l) acc[r][l] = a.accumulate ? a.out[r * kLanes + l] : 0.0f;
  }
  for (std::int64_t s = 0; s < a.steps; ++s) {
    const float* p = step_panel<Indexed>(a, s, kLanes);
    for (int r = 0; r < kRows; ++r) {
      const float x = a.base[r][a.off[s]];
      for (int l = 0; l < kLanes; ++l) acc[r][l] += x * p[l];
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int l = 0; l < kLanes; ++l) a.out[r * kLanes + l] = acc[r][l];
  }
}
#endif

void tile_portable(const tile_args& a) {
  if (a.panel_at != nullptr) {
    tile_portable_steps<true>(a);
  } else {
    tile_portable_steps<false>(a);
  }
}

}  // namespace

tile_kernel portable_kernel() { return {isa::portable, kRows, kLanes, tile_portable, store_rows_portable, pack_rows_portable}; }

}  // namespace torvane::direct
