// The texts of the support library's failures, byte for byte.
#pragma once

namespace torvane_test::msg {

// The closing newline is part of each text here, so an equality check against the string
// message_of returns fails without it.
inline constexpr const char* kCublasCreate = "cublas context creation failed.\n";
inline constexpr const char* kCublasRelease = "cublas context release failed (not yet created at all?).\n";
inline constexpr const char* kCublasCompute = "cublas computation failed.\n";
inline constexpr const char* kBlasDimension = "blas: matrix dimension too large for the BLAS integer type.\n";
// Puts the limit at a fixed number, where kBlasDimension leaves it to the integer type's width.
inline constexpr const char* kCublasDimension = "cublas: matrix dimension too large (more than 2^31 - 1).\n";

inline constexpr const char* kOutOfCpuMemory = "staticMem: Out of CPU memory.\n";
inline constexpr const char* kOutOfGpuMemory = "staticMem: Out of GPU memory.\n";
inline constexpr const char* kGpuRelease = "staticMem: error when releasing GPU memory.\n";
// Same bound as in kCublasDimension, worded from the other side: 2147483647 still fits, 2147483648
// is the first count refused.
inline constexpr const char* kScratchTooLarge = "staticMem: request too large (2^31 elements or more).\n";

}  // namespace torvane_test::msg
