// How the GPU convolution fails: shape mistakes and sizes beyond its 32-bit
// arithmetic are refused before anything is created, allocated, launched or
// multiplied; every failure of the scratch buffers and of cuBLAS, injected
// at each point where it can happen, reaches the caller with its text,
// leaves no handle behind, stops the pass where it happened and leaves a
// state from which the next call succeeds.
#include "conv_messages.h"
#include "gpu_conv_faults.h"
#include "messages.h"

namespace torvane_test {
namespace {

namespace m = conv_msg;

constexpr double k2p25 = 33554432.0;    // 2^25
constexpr double k2p29 = 536870912.0;   // 2^29
constexpr std::size_t k2p31 = std::size_t{1} << 31;

TEST_F(GpuConvFailure, RefusalsComeBeforeAnythingIsCreatedAllocatedLaunchedOrMultiplied) {
  const auto X = [] { return gpu_single({4, 4, 4, 2, 3}); };
  const auto F = [] { return gpu_single({3, 3, 3, 2, 5}); };
  const auto B = [] { return gpu_single({1, 5}); };
  const auto dY = [] { return gpu_single({2, 2, 2, 5, 3}); };
  // A filter as large as X: the whole-volume operator.
  const auto Fw = [] { return gpu_single({4, 4, 4, 2, 5}); };
  const auto dYw = [] { return gpu_single({1, 1, 1, 5, 3}); };
  const std::vector<failing_call> calls = {
      {"forward, maps differ", 1, [&] { return args_t{X(), gpu_single({3, 3, 3, 1, 5}), B()}; }, m::kMaps},
      {"backward, maps differ", 3, [&] { return args_t{X(), gpu_single({3, 3, 3, 1, 5}), B(), dY()}; }, m::kMaps},
      {"forward, bias count", 1, [&] { return args_t{X(), F(), gpu_single({1, 4})}; }, m::kBias},
      {"backward, bias count", 3, [&] { return args_t{X(), F(), gpu_single({1, 6}), dY()}; }, m::kBias},
      {"forward, two bias rows", 1, [&] { return args_t{X(), F(), gpu_single({2, 5})}; }, m::kBiasRow},
      {"backward, two bias rows", 3, [&] { return args_t{X(), F(), gpu_single({2, 5}), dY()}; }, m::kBiasRow},
      {"forward, filter too large", 1, [&] { return args_t{gpu_single({2, 4, 4, 2, 3}), F(), B()}; },
       m::kFilterSize},
      // Without its own filter check the backward size (2 + 0 - 3) would wrap.
      {"backward, filter too large", 3,
       [&] { return args_t{gpu_single({2, 4, 4, 2, 3}), F(), B(), gpu_single({1, 2, 2, 5, 3})}; }, m::kFilterSize},
      {"backward, dY of other instances", 3, [&] { return args_t{X(), F(), B(), gpu_single({2, 2, 2, 5, 2})}; },
       m::kDySize},
      {"forward, huge stride", 1, [&] { return with({X(), F(), B()}, {str("stride"), num({1e10})}); },
       msg::kParameterRange},
      {"backward, huge pad", 3, [&] { return with({X(), F(), B(), dY()}, {str("pad"), num({2147483648.0})}); },
       msg::kParameterRange},
      {"whole volume, forward, two bias rows", 1, [&] { return args_t{X(), Fw(), gpu_single({2, 5})}; },
       m::kBiasRow},
      {"whole volume, backward, maps differ", 3,
       [&] { return args_t{X(), gpu_single({4, 4, 4, 1, 5}), B(), dYw()}; }, m::kMaps},
      {"whole volume, backward, bias count", 3, [&] { return args_t{X(), Fw(), gpu_single({1, 4}), dYw()}; },
       m::kBias},
      {"whole volume, backward, dY of other maps", 3,
       [&] { return args_t{X(), Fw(), B(), gpu_single({1, 1, 1, 4, 3})}; }, m::kDySize},

      // The 32-bit limits, on arrays without instances (the sizes would not
      // fit this machine otherwise). 2^29 output positions:
      {"forward, 2^29 output positions", 1,
       [] {
         return with({gpu_single({1, 1, 1, 1, 0}), gpu_single({1, 1}), gpu_single({1, 1})},
                     {str("pad"), num({0, k2p29 - 1, 0, 0, 0, 0})});
       },
       m::kTooManyOutputPositions},
      {"backward, 2^29 output positions", 3,
       [] {
         return with({gpu_single({1, 1, 1, 1, 0}), gpu_single({1, 1}), gpu_single({1, 1}),
                      gpu_single({std::size_t{1} << 29, 1, 1, 1, 0})},
                     {str("pad"), num({0, k2p29 - 1, 0, 0, 0, 0})});
       },
       m::kTooManyOutputPositions},
      // (2^25 + 1) positions times 64 filter elements:
      {"forward, convolution matrix of 2^31 elements", 1,
       [] {
         return with({gpu_single({1, 1, 1, 64, 0}), gpu_single({1, 1, 1, 64, 1}), gpu_single({1, 1})},
                     {str("pad"), num({0, k2p25, 0, 0, 0, 0})});
       },
       m::kConvmatTooLarge},
      {"backward, convolution matrix of 2^31 elements", 3,
       [] {
         return with({gpu_single({1, 1, 1, 64, 0}), gpu_single({1, 1, 1, 64, 1}), gpu_single({1, 1}),
                      gpu_single({(std::size_t{1} << 25) + 1, 1, 1, 1, 0})},
                     {str("pad"), num({0, k2p25, 0, 0, 0, 0})});
       },
       m::kConvmatTooLarge},
      // One output position whose window steps over a 2^16 x 2^16 instance.
      {"forward, instance of 2^32 elements", 1,
       [] {
         return with({gpu_single({65536, 65536, 1, 1, 0}), gpu_single({1, 1}), gpu_single({1, 1})},
                     {str("stride"), num({65536, 65536, 1})});
       },
       m::kInstanceTooLarge},
      {"backward, instance of 2^32 elements", 3,
       [] {
         return with({gpu_single({65536, 65536, 1, 1, 0}), gpu_single({1, 1}), gpu_single({1, 1}),
                      gpu_single({1, 1, 1, 1, 0})},
                     {str("stride"), num({65536, 65536, 1})});
       },
       m::kInstanceTooLarge},
      // The whole-volume products take K and N as ints.
      {"whole volume, forward, 2^31 filter elements", 1,
       [] { return args_t{gpu_single({1, 1, 1, k2p31, 0}), gpu_single({1, 1, 1, k2p31, 0}), gpu_single({1, 0})}; },
       m::kProductTooLarge},
      {"whole volume, backward, 2^31 filter elements", 3,
       [] {
         return args_t{gpu_single({1, 1, 1, k2p31, 0}), gpu_single({1, 1, 1, k2p31, 0}), gpu_single({1, 0}),
                       gpu_single({1, 1, 1, 0, 0})};
       },
       m::kProductTooLarge},
      {"whole volume, forward, 2^31 instances", 1,
       [] { return args_t{gpu_single({1, 1, 1, 0, k2p31}), gpu_single({1, 1, 1, 0, 0}), gpu_single({1, 0})}; },
       m::kProductTooLarge},
      {"whole volume, backward, 2^31 instances", 3,
       [] {
         return args_t{gpu_single({1, 1, 1, 0, k2p31}), gpu_single({1, 1, 1, 0, 0}), gpu_single({1, 0}),
                       gpu_single({1, 1, 1, 0, k2p31})};
       },
       m::kProductTooLarge},
  };
  expect_refused_before_any_work(calls);
}

// Without output maps there is nothing to compute, however many instances.
TEST_F(GpuConvFailure, EmptyOutputOfManyInstancesReturnsAtOnce) {
  const auto X = [] { return gpu_single({1, 1, 1, 0, k2p31}); };
  const auto F = [] { return gpu_single({1, 1, 1, 0, 0}); };
  const auto B = [] { return gpu_single({1, 0}); };
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call == 0 ? "first call" : "second call: the scratch is in place");
    standin::reset();
    const args_t pad{str("pad"), num({1})};
    const activity before;
    const mex_result fwd = call_mex(1, with({X(), F(), B()}, pad));
    ASSERT_TRUE(succeeds(fwd));
    EXPECT_EQ(standin::dims_of(fwd.outputs[0]), (standin::dims_t{3, 3, 3, 0, k2p31}));
    const mex_result bwd = call_mex(3, with({X(), F(), B(), gpu_single({3, 3, 3, 0, k2p31})}, pad));
    ASSERT_TRUE(succeeds(bwd));
    EXPECT_EQ(standin::dims_of(bwd.outputs[0]), (standin::dims_t{1, 1, 1, 0, k2p31}));
    EXPECT_EQ(activity().products, before.products);
    // Nothing is asked of the scratch, and nothing launched.
    EXPECT_EQ(activity().launches - before.launches, 0);
    EXPECT_EQ(activity().device_allocations, before.device_allocations);
  }
}

// --- Injected failures of the scratch buffers and of cuBLAS.

// Both instances in one block, or split into blocks of 32 rows: forward,
// per block, a window copy, one product and the copy into Y; backward, the
// window and dY copies, three products and the gather into dX. The
// whole-volume products launch nothing. The scratch: the zeros for the
// blocks, and the ones backward; the ones for the whole-volume products.
const std::vector<pass_kind>& passes() {
  static const std::vector<pass_kind> table = {
      {"general, forward", false, false, false, 1, 0, 0, 1, 1, 1, 1},
      {"general, backward", true, false, false, 1, 0, 0, 2, 3, 1, 2},
      {"blocks of 32 rows, forward", false, false, false, 6, 32, 0, 1, 1, 1, 1},
      {"blocks of 32 rows, backward", true, false, false, 6, 32, 0, 2, 3, 1, 2},
      {"whole volume, forward", false, false, true, 1, 0, 0, 0, 2, 0, 1},
      {"whole volume, backward", true, false, true, 1, 0, 0, 0, 3, 0, 1},
  };
  return table;
}

TEST_F(GpuConvFailure, EveryScratchAndCublasFailureReachesTheCallerAndTheNextCallSucceeds) {
  expect_every_fault_reaches_the_caller(passes(), 17);
}

// What the operators themselves throw, the transposed convolution's too: a
// failure of cuBLAS as the convolution's own error with cuBLAS's text, a
// failure of the scratch buffers unchanged.
TEST_F(GpuConvFailure, OperatorsTurnCublasFailuresIntoTheirOwnAndPassScratchFailuresOn) {
  struct thrown {
    const char* name;
    std::function<void()> arm;
    const char* type;
    const char* message;
  };
  const thrown cases[] = {
      {"scratch", [] { hostexec::fail_cuda_malloc(1); }, "sm_ex", msg::kOutOfGpuMemory},
      {"handle", [] { hostexec::fail_cublas_create(1); }, "conv3d_ex", msg::kCublasCreate},
      {"product", [] { hostexec::fail_cublas_sgemm(1); }, "conv3d_ex", msg::kCublasCompute},
  };
  std::vector<pass_kind> kinds = passes();
  kinds.insert(kinds.end(), transposed_passes().begin(), transposed_passes().end());
  std::mt19937 rng(29);
  for (const pass_kind& k : kinds) {
    for (const thrown& t : cases) {
      if (t.type == std::string("sm_ex") && k.buffers == 0) continue;  // no scratch to fail
      SCOPED_TRACE(std::string(k.name) + ": " + t.name);
      clear();
      standin::reset();
      const conv_problem p = problem_for(k, 1, rng);
      const scratch_rows budget(k.budget_rows, p);
      const args_t in = conv_args(p, k.backward, true);
      std::unique_ptr<conv3d> op(factory_conv3d::parse_and_create(
          k.backward ? 3 : 1, nullptr, static_cast<int>(in.size()), const_cast<const mxArray**>(in.data()),
          k.transposed));
      t.arm();
      std::string type = "nothing";
      std::string text;
      try {
        if (k.backward) {
          op->bprop();
        } else {
          op->fprop();
        }
      } catch (const conv3d_ex& e) {
        type = "conv3d_ex";
        text = e.what();
      } catch (const sm_ex& e) {
        type = "sm_ex";
        text = e.what();
      } catch (const std::exception& e) {
        type = "another exception";
        text = e.what();
      }
      EXPECT_EQ(type, t.type);
      EXPECT_EQ(text, t.message);
    }
  }
}

}  // namespace
}  // namespace torvane_test
