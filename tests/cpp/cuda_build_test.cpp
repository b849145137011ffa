// The module as nvcc builds it (libtorvane_cuda), loaded into this process
// as a host loads a MEX file: its mx*/mex* calls land in the stand-in host
// linked into the test. Host arrays must give the host result; a stand-in
// gpuArray reaches the real CUDA runtime, which on a machine without a GPU
// refuses the launch, and the call must still return its outputs.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "messages.h"
#include "support_messages.h"
#include "mex_call.h"
#include "support/gpu_gemm.h"
#include "support/static_mem.h"
#include "pool_cases.h"
#include "reference_pool.h"

namespace torvane_test {
namespace {

using CudaBuild = HostTest;

mxClassID class_of(const mxArray* pa) { return mxGetClassID(standin::is_gpu(pa) ? standin::to_host(pa) : pa); }

args_t forward_args(const mxArray* x, const pool_params& p) {
  args_t args{x};
  for (const mxArray* a : option_args(p)) args.push_back(a);
  return args;
}

// The stand-in's gpuArrays hold host memory, which a real device cannot
// read; these cases are meant for a machine without one.
bool device_present() { return std::filesystem::exists("/dev/nvidiactl"); }

TEST_F(CudaBuild, HostArraysGiveTheReferenceResult) {
  pool_case_generator gen(2718);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("problem " + std::to_string(i));
    standin::reset();
    const pool_case c = gen.next();
    const mex_result fwd = call_mex(2, forward_args(standin::make_single(c.x_dims, c.x), c.params));
    ASSERT_TRUE(succeeds(fwd));
    const pooled ref = reference_forward(c.x_dims, c.x, c.params);
    EXPECT_EQ(standin::dims_of(fwd.outputs[0]), matlab_dims(ref.size));
    EXPECT_EQ(standin::values<std::int32_t>(fwd.outputs[1]), ref.ind);
    EXPECT_EQ(standin::values<float>(fwd.outputs[0]), ref.y);  // Y is never NaN

    const std::vector<float> dy = gen.gradients(count_of(ref.size));
    const sizes5_t xs = five_sizes(c.x_dims);
    args_t bwd_args{standin::make_single(matlab_dims(ref.size), dy), fwd.outputs[1],
                    num({double(xs[0]), double(xs[1]), double(xs[2]), double(xs[3]), double(xs[4])})};
    for (const mxArray* a : option_args(c.params)) bwd_args.push_back(a);
    const mex_result bwd = call_mex(1, bwd_args);
    ASSERT_TRUE(succeeds(bwd));
    // Both sum in increasing order of the dY element: exactly equal.
    EXPECT_EQ(standin::values<float>(bwd.outputs[0]),
              reference_backward(static_cast<std::size_t>(count_of(xs)), dy, ref.ind));
  }
}

TEST_F(CudaBuild, RefusedForwardLaunchStillReturnsGpuOutputsOfTheRightSize) {
  if (device_present()) GTEST_SKIP() << "a CUDA device is present";
  pool_params p;
  p.pool = {3, 3, 3};
  p.stride = {1, 1, 1};
  p.pad = {1, 1, 1, 1, 1, 1};
  const mex_result r = call_mex(2, forward_args(gpu(standin::make_single({6, 5, 4, 2, 3})), p));
  ASSERT_TRUE(succeeds(r));
  for (const mxArray* out : r.outputs) {
    EXPECT_TRUE(standin::is_gpu(out));
    EXPECT_EQ(standin::dims_of(out), (standin::dims_t{6, 5, 4, 2, 3}));
  }
  EXPECT_EQ(class_of(r.outputs[0]), mxSINGLE_CLASS);
  EXPECT_EQ(class_of(r.outputs[1]), mxINT32_CLASS);
}

TEST_F(CudaBuild, RefusedBackwardLaunchStillReturnsAZeroGpuDx) {
  if (device_present()) GTEST_SKIP() << "a CUDA device is present";
  const mxArray* dy = gpu(standin::make_single({2, 2, 2}, std::vector<float>(8, 1.0f)));
  const mxArray* ind = gpu(standin::make_int32({2, 2, 2}, {1, 3, 9, 11, 33, 35, 41, 43}));
  const mex_result r = call_mex(1, {dy, ind, num({4, 4, 4})});
  ASSERT_TRUE(succeeds(r));
  EXPECT_TRUE(standin::is_gpu(r.outputs[0]));
  EXPECT_EQ(class_of(r.outputs[0]), mxSINGLE_CLASS);
  EXPECT_EQ(standin::dims_of(r.outputs[0]), (standin::dims_t{4, 4, 4}));
  EXPECT_EQ(contents<float>(r.outputs[0]), std::vector<float>(64, 0.0f));
}

TEST_F(CudaBuild, ErrorsReachTheHostAcrossTheLibraryBoundary) {
  const failing_call calls[] = {
      {"gpuArray dY, host ind", 1,
       [] { return args_t{gpu(standin::make_single({2, 2, 2})), standin::make_int32({2, 2, 2}), num({4, 4, 4})}; },
       msg::kMixedDevices},
      {"window larger than X", 2, [] { return args_t{gpu(standin::make_single({1, 4, 4}))}; }, msg::kWindowTooLarge},
  };
  for (const failing_call& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    EXPECT_TRUE(fails_with(call_mex(c.nlhs, c.args()), c.message));
  }
}

// The real cuBLAS and CUDA runtime are linked in: on a machine without a
// GPU the first device product cannot create its handle, and the device
// scratch buffers cannot allocate; both refusals arrive as the module's
// own errors, and a later attempt tries again.
TEST_F(CudaBuild, RealCublasAndRuntimeRefuseWithoutADevice) {
  if (device_present()) GTEST_SKIP() << "a CUDA device is present";
  float a[4] = {1, 2, 3, 4};
  float c[4] = {0, 0, 0, 0};
  const mat_view A{a, 2, 2};
  const mat_view C{c, 2, 2};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      gpu_gemm_nn(A, A, C, true);
      ADD_FAILURE() << "a device product succeeded without a device";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), msg::kCublasCreate);
    }
    try {
      sm_ones(100, DEV_GPU);
      ADD_FAILURE() << "a device buffer was allocated without a device";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), msg::kOutOfGpuMemory);
    }
  }
  EXPECT_NO_THROW(sm_release());  // nothing was created, nothing to release
}

}  // namespace
}  // namespace torvane_test
