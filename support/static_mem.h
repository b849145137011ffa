// Process-wide scratch: a zeros and a ones buffer on the host and on the
// GPU. Each grows to the largest request and never shrinks; its contents
// are set only when it is (re)allocated, so what a user wrote stays until
// the next growth. Failures throw sm_ex (messages begin "staticMem:").
#pragma once

#include <cstdint>

#include "array/dev_array.h"

// At least n floats: the device buffer for DEV_GPU, the host one for any
// other value. A pointer handed out earlier dies when a request grows its
// buffer.
float* sm_zeros(std::uint64_t n, dev_type dev);
float* sm_ones(std::uint64_t n, dev_type dev);

// Releases the cuBLAS handle, then the device zeros, device ones, host zeros
// and host ones buffers, stopping at the first failure.
void sm_release();
