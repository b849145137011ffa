// How the transposed convolution fails on gpuArrays, through torvane_convt's
// entry point: sizes beyond the 32-bit arithmetic of the kernels are
// refused before anything is created, allocated, launched or multiplied;
// every failure of the scratch buffers and of cuBLAS, injected at each
// point where it can happen, reaches the caller with its text, leaves no
// handle behind, stops the pass where it happened and leaves a state from
// which the next call succeeds.
#include "conv_messages.h"
#include "gpu_conv_faults.h"

namespace torvane_test {
namespace {

namespace m = conv_msg;

constexpr std::size_t k2p25 = std::size_t{1} << 25;
constexpr std::size_t k2p29 = std::size_t{1} << 29;

// The limits in the convolution's own terms: its output positions are
// those of X, its input volume is Y. On arrays without instances, so that
// the sizes fit this machine.
TEST_F(GpuConvFailure, TransposedSizesBeyondTheKernelsAreRefusedBeforeAnyWork) {
  const std::vector<failing_call> calls = {
      {"forward, X of 2^29 positions", 1,
       [] { return args_t{gpu_single({k2p29, 1, 1, 1, 0}), gpu_single({1, 1}), gpu_single({1, 1})}; },
       m::kTooManyOutputPositions},
      {"backward, X of 2^29 positions", 3,
       [] {
         return args_t{gpu_single({k2p29, 1, 1, 1, 0}), gpu_single({1, 1}), gpu_single({1, 1}),
                       gpu_single({k2p29, 1, 1, 1, 0})};
       },
       m::kTooManyOutputPositions},
      // (2^25 + 1) positions of X times 64 filter elements.
      {"forward, convolution matrix of 2^31 elements", 1,
       [] {
         return args_t{gpu_single({k2p25 + 1, 1, 1, 1, 0}), gpu_single({1, 1, 1, 64, 1}), gpu_single({1, 64})};
       },
       m::kConvmatTooLarge},
      // One instance of Y of 2^32 elements: 2^16 x 2^16 from X of 2 x 2
      // with a stride of 2^15.
      {"forward, instance of Y of 2^32 elements", 1,
       [] {
         return with({gpu_single({2, 2, 1, 1, 0}), gpu_single({1, 1}), gpu_single({1, 1})},
                     {str("stride"), num({32768, 32768, 1}), str("outsize"), num({65536, 65536, 1})});
       },
       m::kInstanceTooLarge},
      {"backward, instance of Y of 2^32 elements", 3,
       [] {
         return with({gpu_single({2, 2, 1, 1, 0}), gpu_single({1, 1}), gpu_single({1, 1}),
                      gpu_single({65536, 65536, 1, 1, 0})},
                     {str("stride"), num({32768, 32768, 1})});
       },
       m::kInstanceTooLarge},
  };
  expect_refused_before_any_work(calls);
}

TEST_F(GpuConvFailure, EveryScratchAndCublasFailureOfATransposedPassReachesTheCallerAndTheNextCallSucceeds) {
  expect_every_fault_reaches_the_caller(transposed_passes(), 23);
}

}  // namespace
}  // namespace torvane_test
