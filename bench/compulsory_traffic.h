// The memory traffic a pooling pass cannot avoid, done by plain loops: the
// yardstick that the module's passes are measured against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

// Forward: reads every element of X once and writes every element of fresh
// (newly allocated, zeroed) arrays of Y's and ind's size.
void forward_traffic(const float* x, std::size_t x_count, std::size_t y_count);

// Backward: allocates a zeroed array of dX's size and touches every page of
// it, and reads every element of dY and ind.
void backward_traffic(const float* dy, const std::int32_t* ind, std::size_t y_count, std::size_t dx_count);

}  // namespace bench
