// Fuzzed calls of the convolution's two functions, torvane_conv and
// torvane_convt, which share one gateway: each fuzz target runs one call
// per input through the mexFunction it is linked with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

enum class conv_function { convolution, transposed };

// The body of LLVMFuzzerTestOneInput for one of the two functions.
int fuzz_conv_input(const std::uint8_t* data, std::size_t size, conv_function function);

}  // namespace fuzz
