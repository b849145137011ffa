// torvane_conv as nvcc builds it (libtorvane_conv_cuda), loaded into this
// process as a host loads a MEX file: its mx*/mex* calls land in the
// stand-in host linked into the test. Host arrays must give the
// definition's result; gpuArrays reach both GPU operators, whose first
// request to the real CUDA runtime is refused on a machine without a
// device, and the call must end in the module's own error with nothing
// left behind, as often as it is tried.
#include <filesystem>
#include <random>
#include <string>

#include "conv_calls.h"
#include "conv_messages.h"
#include "support/gpu_gemm.h"
#include "support/static_mem.h"
#include "support_messages.h"

namespace torvane_test {
namespace {

using ConvCudaBuild = HostTest;

// The stand-in's gpuArrays hold host memory, which a real device cannot
// read; these cases are meant for a machine without one.
bool device_present() { return std::filesystem::exists("/dev/nvidiactl"); }

struct shape {
  const char* name;
  size5 x, f;
  conv_params params;
};

// Through the convolution matrix, and as whole-volume products on the GPU.
const shape kShapes[] = {
    {"padded, strided", {6, 5, 4, 2, 2}, {3, 3, 2, 2, 3}, {{2, 1, 1}, {1, 1, 0, 1, 1, 0}}},
    {"whole volume", {4, 4, 3, 2, 3}, {4, 4, 3, 2, 2}, {}},
};

TEST_F(ConvCudaBuild, HostArraysGiveTheDefinitionsResult) {
  std::mt19937 rng(31);
  for (const shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const conv_problem p = random_problem(s.x, s.f, s.params, fill::integers, rng);
    EXPECT_TRUE(within_rounding(run_conv(p, false, false)[0], reference_forward(p), true)) << "Y";
    const conv_outputs bwd = run_conv(p, true, false);
    const ref_backward ref = reference_backward(p);
    EXPECT_TRUE(within_rounding(bwd[0], ref.dX, true)) << "dX";
    EXPECT_TRUE(within_rounding(bwd[1], ref.dF, true)) << "dF";
    EXPECT_TRUE(within_rounding(bwd[2], ref.dB, true)) << "dB";
  }
}

TEST_F(ConvCudaBuild, GpuArraysReachTheRealRuntimeAndFailCleanlyWithoutADevice) {
  if (device_present()) GTEST_SKIP() << "a CUDA device is present";
  std::mt19937 rng(32);
  for (const shape& s : kShapes) {
    for (bool backward : {false, true}) {
      for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(std::string(s.name) + (backward ? ", backward" : ", forward") + ", attempt " +
                     std::to_string(attempt));
        standin::reset();
        const conv_problem p = random_problem(s.x, s.f, s.params, fill::integers, rng);
        EXPECT_TRUE(fails_with(call_mex(backward ? 3 : 1, conv_args(p, backward, true)), msg::kOutOfGpuMemory));
      }
    }
  }
  // The products the operators would issue reach the real cuBLAS, which
  // cannot create its handle without a device.
  float a[4] = {1, 2, 3, 4};
  const mat_view A{a, 2, 2};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      gpu_gemm_nn(A, A, A, true);
      ADD_FAILURE() << "a device product succeeded without a device";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), msg::kCublasCreate);
    }
  }
  EXPECT_NO_THROW(sm_release());
}

TEST_F(ConvCudaBuild, RefusalsReachTheHostAcrossTheLibraryBoundary) {
  const mxArray* X = gpu(standin::make_single({4, 4, 4, 2, 3}));
  EXPECT_TRUE(fails_with(call_mex(1, {X, gpu(standin::make_single({3, 3, 3, 1, 5})), gpu(standin::make_single({1, 5}))}),
                         conv_msg::kMaps));
  standin::reset();
  const mxArray* X0 = gpu(standin::make_single({1, 1, 1, 1, 0}));
  const mxArray* one = gpu(standin::make_single({1, 1}));
  EXPECT_TRUE(fails_with(call_mex(1, {X0, one, one, str("pad"), num({0, 536870911, 0, 0, 0, 0})}),
                         conv_msg::kTooManyOutputPositions));
}

}  // namespace
}  // namespace torvane_test
