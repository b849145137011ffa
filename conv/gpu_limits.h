// What the GPU convolution refuses before it creates or launches anything:
// its kernels index one instance and its convolution matrix in signed
// 32-bit arithmetic, and cuBLAS takes every dimension as an int.
#pragma once

#include <cstdint>

#include "array/dev_array.h"
#include "array/size_limits.h"

namespace torvane {

constexpr const char* kTooManyOutputPositions =
    "GPU convolution: each instance must have fewer than 2^29 output positions (size(Y,1)*size(Y,2)*size(Y,3)).";
constexpr const char* kConvmatTooLarge =
    "GPU convolution: output positions times filter elements (size(F,1)*...*size(F,4)) must be smaller than 2^31.";
constexpr const char* kInstanceTooLarge =
    "GPU convolution: one instance of X (size(X,1)*...*size(X,4) elements) must be smaller than 2^31.";
constexpr const char* kProductTooLarge =
    "GPU convolution: filter elements, output maps and instances must each be fewer than 2^31.";

// GPU scratch of one convolution pass for its blocks: 128 MiB. A block
// within one instance then has tens of thousands of rows (74,720 for a
// 3x3x3x16 filter and 16 maps: K + M + 1 = 449 floats a row), so its
// products stay far from the sizes where cuBLAS loses speed, and the
// budget stays small beside the 8-16 GB of the cards users train on, which
// the arrays themselves need.
constexpr std::uint64_t kGpuScratchBytes = std::uint64_t{128} << 20;
// Rows that one block of small instances reaches by joining them: a
// product of 32768 x K by K x M is a few hundred MFLOP for common layers,
// a hundred times a launch's overhead, where N products of P rows each
// would leave most of the GPU idle.
constexpr std::uint64_t kBlockRowsGoal = 32768;
// Work items of one gather into dX, well below the kernels' 2^31.
constexpr std::uint64_t kMaxGatherItems = std::uint64_t{1} << 30;

// size(a,1)*...*size(a,4), saturating, so that the sizes of an empty array
// cannot wrap into a small count: for F the elements of one filter (K),
// for X those of one instance.
inline std::uint64_t numel_per_dim5_index(const dev_array_t& a) {
  return mul_sat(mul_sat(mul_sat(a.get_size(0), a.get_size(1)), a.get_size(2)), a.get_size(3));
}

}  // namespace torvane
