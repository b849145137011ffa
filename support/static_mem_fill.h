// Device fills of the scratch buffers: one thread per element on the
// default stream, not waited for. A launch the runtime refuses leaves the
// memory as it was.
#pragma once

#include <cstdint>

void fill_device_zeros(float* data, std::uint64_t n);
void fill_device_ones(float* data, std::uint64_t n);
