// The kernel for every CPU: plain loops over fixed-size arrays, which the
// compiler keeps in vector registers of whatever width the build allows.
#include "conv/direct/tile_kernel.h"

namespace torvane::direct {
namespace {

constexpr int kRows = 4;
constexpr int kLanes = 8;

void tile_portable(const tile_args& a) {
  float acc[kRows][kLanes];
  for (int r = 0; r < kRows; ++r) {
    for (int l = 0; l < kLanes; ++l) acc[r][l] = a.accumulate ? a.out[r * kLanes + l] : 0.0f;
  }
  const float* base[kRows];
  for (int r = 0; r < kRows; ++r) base[r] = a.base[r];
  const std::int64_t steps = a.steps;
  for (std::int64_t s = 0; s < steps; ++s) {
    const std::int64_t o = a.off[s];
    float p[kLanes];
    for (int l = 0; l < kLanes; ++l) p[l] = a.panel[s * kLanes + l];
    for (int r = 0; r < kRows; ++r) {
      const float x = base[r][o];
      for (int l = 0; l < kLanes; ++l) acc[r][l] += x * p[l];
    }
  }
  for (int r = 0; r < kRows; ++r) {
    for (int l = 0; l < kLanes; ++l) a.out[r * kLanes + l] = acc[r][l];
  }
}

}  // namespace

tile_kernel portable_kernel() { return {isa::portable, kRows, kLanes, tile_portable}; }

}  // namespace torvane::direct
