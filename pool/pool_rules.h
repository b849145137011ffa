// Rules shared by the host loops and the CUDA kernels, so that both devices
// choose the same element of every window.
#pragma once

#include <cstdint>

#include "array/device_fn.h"

// Start of every window's running maximum: -1e20 in single precision
// (bit pattern 0xE0AD78EC). A window that chooses nothing keeps it.
constexpr float kVeryNegative = -1e20f;
// best_index before any choice; written as best_index + 1 = -42.
constexpr std::int32_t kNoChoice = -43;

// An equal value replaces the current choice (the window is walked in
// increasing linear index, so the last of equal maxima wins); a NaN is
// never chosen, since no comparison with it is true.
TORVANE_HD bool takes_over(float v, float best) { return v >= best; }

// The gradient routed by one ind element lands in dX only when the index
// lies in 1 ... numel(dX); -42 and foreign indices are skipped.
TORVANE_HD bool routes_into(std::int32_t one_based, std::uint32_t dx_count, std::uint32_t& at) {
  at = static_cast<std::uint32_t>(one_based) - 1u;
  return at < dx_count;
}
