// Copies between a run of consecutive floats and floats a fixed step
// apart: the rows that the split and subsampled forms of a convolution
// take from a volume and put back. A run goes whole where the step is 1.
#pragma once

#include <algorithm>
#include <cstdint>

namespace torvane {

// dst[0 ... count - 1] = src[0], src[step], ...
inline void gather_row(const float* src, std::int64_t step, float* dst, std::uint64_t count) {
  if (step == 1) {
    std::copy_n(src, count, dst);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i) dst[i] = src[static_cast<std::int64_t>(i) * step];
}

// dst[0], dst[step], ... = src[0 ... count - 1].
inline void scatter_row(const float* src, float* dst, std::int64_t step, std::uint64_t count) {
  if (step == 1) {
    std::copy_n(src, count, dst);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i) dst[static_cast<std::int64_t>(i) * step] = src[i];
}

}  // namespace torvane
