// Fuzz target of torvane_conv (see conv_plan.cpp).
#include "conv_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::fuzz_conv_input(data, size, fuzz::conv_function::convolution);
}
