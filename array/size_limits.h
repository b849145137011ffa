// Size arithmetic that cannot wrap, and the limits every operator shares:
// the device index arithmetic is signed 32-bit.
#pragma once

#include <cstdint>
#include <limits>

namespace torvane {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxInt32 = (std::uint64_t{1} << 31) - 1;

// Saturating sum and product: a huge value can never masquerade as a small one.
constexpr std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
constexpr std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
  return (a == 0 || b == 0) ? 0 : (a > kU64Max / b ? kU64Max : a * b);
}

// Refusals shared by the pooling and the convolution parameters.
constexpr const char* kStrideBelowOne = "The stride must be at least 1 in every dimension.";
constexpr const char* kParameterTooLarge = "pool, stride and padded sizes must be smaller than 2^31.";
constexpr const char* kArrayTooLarge = "Array too large: arrays must have fewer than 2^31 elements.";
constexpr const char* kSizeTooLarge = "Array too large: every size must be smaller than 2^31.";

}  // namespace torvane
