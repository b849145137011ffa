// torvane_conv or torvane_convt as nvcc builds it (libtorvane_conv_cuda,
// libtorvane_convt_cuda: TORVANE_TEST_TRANSPOSED says which), loaded into
// this process as a host loads a MEX file: its mx*/mex* calls land in the
// stand-in host linked into the test. Host arrays must give the
// definition's result; gpuArrays reach both GPU operators, whose first
// request to the real CUDA runtime is refused on a machine without a
// device, and the call must end in the module's own error with nothing
// left behind, as often as it is tried.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "conv_calls.h"
#include "conv_messages.h"
#include "support/gpu_gemm.h"
#include "support/static_mem.h"
#include "support_messages.h"

namespace torvane_test {
namespace {

using ConvCudaBuild = HostTest;

constexpr bool kTransposed = TORVANE_TEST_TRANSPOSED != 0;

// The stand-in's gpuArrays hold host memory, which a real device cannot
// read; these cases are meant for a machine without one.
bool device_present() { return std::filesystem::exists("/dev/nvidiactl"); }

struct shape {
  const char* name;
  size5 x, f;
  conv_params params;
  // The first request to the runtime without a device: the scratch, or,
  // for a pass that takes none, the cuBLAS handle.
  const char* without_device;
};

// Through the convolution matrix, and as whole-volume products on the GPU.
const std::vector<shape>& shapes() {
  static const std::vector<shape> convolution = {
      {"padded, strided, dilated", {6, 5, 4, 2, 2}, {3, 3, 2, 2, 3}, {{2, 1, 1}, {1, 1, 0, 1, 1, 0}, {1, 2, 1}},
       msg::kOutOfGpuMemory},
      {"whole volume", {4, 4, 3, 2, 3}, {4, 4, 3, 2, 2}, {}, msg::kOutOfGpuMemory},
  };
  static const std::vector<shape> transposed = {
      {"padded, strided, dilated, outsize", {3, 5, 4, 3, 2}, {3, 3, 2, 2, 3},
       {{2, 1, 1}, {1, 1, 0, 1, 1, 0}, {1, 2, 1}, {6, 8, 4}}, msg::kOutOfGpuMemory},
      {"whole volume", {1, 1, 1, 2, 3}, {4, 4, 3, 3, 2}, {}, msg::kCublasCreate},
  };
  return kTransposed ? transposed : convolution;
}

TEST_F(ConvCudaBuild, HostArraysGiveTheDefinitionsResult) {
  std::mt19937 rng(31);
  for (const shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const conv_problem p = random_problem(s.x, s.f, s.params, fill::integers, rng, kTransposed);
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
  for (const shape& s : shapes()) {
    for (bool backward : {false, true}) {
      for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(std::string(s.name) + (backward ? ", backward" : ", forward") + ", attempt " +
                     std::to_string(attempt));
        standin::reset();
        const conv_problem p = random_problem(s.x, s.f, s.params, fill::integers, rng, kTransposed);
        EXPECT_TRUE(fails_with(call_mex(backward ? 3 : 1, conv_args(p, backward, true)), s.without_device));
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
  if (!kTransposed) {
    const mxArray* X = gpu(standin::make_single({4, 4, 4, 2, 3}));
    EXPECT_TRUE(fails_with(
        call_mex(1, {X, gpu(standin::make_single({3, 3, 3, 1, 5})), gpu(standin::make_single({1, 5}))}),
        conv_msg::kMaps));
    standin::reset();
  }
  // 2^29 output positions: Y's, or the transposed convolution's X's.
  const mxArray* one = gpu(standin::make_single({1, 1}));
  const args_t in = kTransposed ? args_t{gpu(standin::make_single({std::size_t{1} << 29, 1, 1, 1, 0})), one, one}
                                : args_t{gpu(standin::make_single({1, 1, 1, 1, 0})), one, one, str("pad"),
                                         num({0, 536870911, 0, 0, 0, 0})};
  EXPECT_TRUE(fails_with(call_mex(1, in), conv_msg::kTooManyOutputPositions));
}

}  // namespace
}  // namespace torvane_test
