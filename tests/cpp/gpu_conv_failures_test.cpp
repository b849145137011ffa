// How the GPU convolution fails: shape mistakes and sizes beyond its 32-bit
// arithmetic are refused before anything is created, allocated, launched or
// multiplied; every failure of the scratch buffers and of cuBLAS, injected
// at each point where it can happen, reaches the caller with its text,
// leaves no handle behind, stops the pass where it happened and leaves a
// state from which the next call succeeds.
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "array/cuda_api.h"
#include "conv/conv3d_blas_gpu.h"
#include "conv/conv3d_ex.h"
#include "gateway/factory_conv3d.h"
#include "conv_calls.h"
#include "conv_messages.h"
#include "messages.h"
#include "cublas_host_faults.h"
#include "cuda_host_faults.h"
#include "support/sm_ex.h"
#include "support/static_mem.h"
#include "support_messages.h"

namespace torvane_test {
namespace {

namespace m = conv_msg;

class GpuConvFailure : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    clear();
  }
  void TearDown() override {
    clear();
    HostTest::TearDown();
  }
  static void clear() {
    hostexec::clear_cuda_faults();
    hostexec::clear_cublas_faults();
    sm_release();
  }
};

// Everything a call can have done to the process besides its result.
struct activity {
  int arrays = standin::live_arrays();
  int launches = hostexec::launches.run + hostexec::launches.refused;
  int products = hostexec::cublas_sgemm_calls();
  int device_allocations = hostexec::cuda_malloc_calls();
};

const mxArray* gpu_single(const standin::dims_t& dims) { return gpu(standin::make_single(dims)); }

args_t with(args_t head, const args_t& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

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
  const failing_call calls[] = {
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
  for (const failing_call& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    const args_t in = c.args();
    const activity before;
    EXPECT_TRUE(fails_with(call_mex(c.nlhs, in), c.message));  // also: every handle released
    const activity after;
    EXPECT_EQ(after.arrays, before.arrays) << "an output was created";
    EXPECT_EQ(after.launches, before.launches) << "a kernel was launched";
    EXPECT_EQ(after.products, before.products) << "a product was issued";
    EXPECT_EQ(after.device_allocations, before.device_allocations) << "device memory was requested";
  }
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

// A pass through the convolution matrix runs block by block: forward, a
// window copy, one product and the copy into Y; backward, the window and
// dY copies, three products and the gather into dX.
struct pass_kind {
  const char* name;
  bool backward;
  bool whole_volume;
  int blocks;
  std::uint64_t budget_rows;  // 0: the default budget
  int products() const { return whole_volume ? (backward ? 3 : 2) : (backward ? 3 : 1) * blocks; }
  // Copy launches made before product j (1-based) was issued.
  int launches_before_product(int j) const {
    if (whole_volume) return 0;
    return backward ? 3 * ((j - 1) / 3) + 2 : 2 * (j - 1) + 1;
  }
  // Scratch buffers: the zeros for the blocks, and the ones backward.
  int buffers() const { return !whole_volume && backward ? 2 : 1; }
};

// Both instances in one block, or split into blocks of 32 rows.
const pass_kind kPasses[] = {
    {"general, forward", false, false, 1, 0},
    {"general, backward", true, false, 1, 0},
    {"blocks of 32 rows, forward", false, false, 6, 32},
    {"blocks of 32 rows, backward", true, false, 6, 32},
    {"whole volume, forward", false, true, 0, 0},
    {"whole volume, backward", true, true, 0, 0},
};

// Lowers the scratch budget of the GPU convolution to a number of rows
// for one scope.
struct scratch_budget {
  scratch_budget(std::uint64_t rows, const conv_problem& p) : saved(conv3d_blas_gpu::scratch_bytes) {
    if (rows != 0) conv3d_blas_gpu::scratch_bytes = rows * 4 * (p.f[0] * p.f[1] * p.f[2] * p.f[3] + p.f[4] + 1);
  }
  ~scratch_budget() { conv3d_blas_gpu::scratch_bytes = saved; }
  scratch_budget(const scratch_budget&) = delete;
  scratch_budget& operator=(const scratch_budget&) = delete;
  std::uint64_t saved;
};

// Two instances through the convolution matrix, or three through the
// whole-volume products; `scale` grows every scratch request.
conv_problem problem_for(const pass_kind& k, std::size_t scale, std::mt19937& rng) {
  if (k.whole_volume) {
    return random_problem({3, 3, 2, 2, 3 * scale}, {3, 3, 2, 2, 2}, conv_params{}, fill::integers, rng);
  }
  return random_problem({3 + scale, 4, 3, 2, 2}, {2, 2, 2, 2, 3}, {{1, 1, 1}, {1, 1, 0, 1, 1, 0}}, fill::integers,
                        rng);
}

void expect_exact_result(const conv_problem& p, bool backward) {
  const conv_outputs out = run_conv(p, backward, true);
  if (backward) {
    const ref_backward ref = reference_backward(p);
    EXPECT_TRUE(within_rounding(out[0], ref.dX, true)) << "dX";
    EXPECT_TRUE(within_rounding(out[1], ref.dF, true)) << "dF";
    EXPECT_TRUE(within_rounding(out[2], ref.dB, true)) << "dB";
  } else {
    EXPECT_TRUE(within_rounding(out[0], reference_forward(p), true)) << "Y";
  }
}

struct fault {
  std::string name;
  std::function<void()> arm;
  const char* message;
  int device_allocations_left;  // live device allocations after the failure
  int handles_left;             // live cuBLAS handles after the failure
  int products;                 // products issued by the failing call
  int launches;                 // fill and copy launches made by the failing call
};

// Every fault that can end a pass of kind k, in the order they can happen,
// on a process whose scratch is empty (or, for the release fault, smaller
// than the pass needs).
std::vector<fault> faults_of(const pass_kind& k) {
  std::vector<fault> faults;
  // The ones scratch only, or the zeros and then the ones; each is filled
  // by one launch once allocated.
  const int buffers = k.buffers();
  for (int b = 1; b <= buffers; ++b) {
    faults.push_back({"device scratch " + std::to_string(b) + " cannot be allocated",
                      [b] { hostexec::fail_cuda_malloc(b); }, msg::kOutOfGpuMemory, b - 1, 0, 0, b - 1});
  }
  faults.push_back({"growing scratch cannot release the old one", [] { hostexec::fail_cuda_free(1); },
                    msg::kGpuRelease, buffers, 1, 0, 0});
  faults.push_back({"cuBLAS handle cannot be created", [] { hostexec::fail_cublas_create(1); }, msg::kCublasCreate,
                    buffers, 0, 0, buffers + k.launches_before_product(1)});
  for (int j = 1; j <= k.products(); ++j) {
    faults.push_back({"product " + std::to_string(j) + " fails", [j] { hostexec::fail_cublas_sgemm(j); },
                      msg::kCublasCompute, buffers, 1, j, buffers + k.launches_before_product(j)});
  }
  return faults;
}

TEST_F(GpuConvFailure, EveryScratchAndCublasFailureReachesTheCallerAndTheNextCallSucceeds) {
  std::mt19937 rng(17);
  for (const pass_kind& k : kPasses) {
    for (const fault& f : faults_of(k)) {
      SCOPED_TRACE(std::string(k.name) + ": " + f.name);
      clear();
      standin::reset();
      const conv_problem p = problem_for(k, 2, rng);
      const scratch_budget budget(k.budget_rows, p);
      const bool growing = f.message == std::string(msg::kGpuRelease);
      if (growing) {  // smaller scratch to grow from: fewer rows, or blocks of half as many
        const scratch_budget smaller(k.budget_rows / 2, p);
        run_conv(problem_for(k, 1, rng), k.backward, true);
      }
      const args_t in = conv_args(p, k.backward, true);
      const activity before;
      f.arm();
      EXPECT_TRUE(fails_with(call_mex(k.backward ? 3 : 1, in), f.message));
      const activity after;
      EXPECT_EQ(hostexec::live_device_allocations(), f.device_allocations_left);
      EXPECT_EQ(hostexec::live_cublas_handles(), f.handles_left);
      EXPECT_EQ(after.products - before.products, f.products) << "products issued";
      EXPECT_EQ(after.launches - before.launches, f.launches) << "launches made";

      hostexec::clear_cuda_faults();
      hostexec::clear_cublas_faults();
      standin::reset();
      expect_exact_result(p, k.backward);
    }
  }
}

// What the operators themselves throw: a failure of cuBLAS as the
// convolution's own error with cuBLAS's text, a failure of the scratch
// buffers unchanged.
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
  std::mt19937 rng(29);
  for (const pass_kind& k : kPasses) {
    for (const thrown& t : cases) {
      SCOPED_TRACE(std::string(k.name) + ": " + t.name);
      clear();
      standin::reset();
      const conv_problem p = problem_for(k, 1, rng);
      const scratch_budget budget(k.budget_rows, p);
      const args_t in = conv_args(p, k.backward, true);
      std::unique_ptr<conv3d> op(factory_conv3d::parse_and_create(
          k.backward ? 3 : 1, nullptr, static_cast<int>(in.size()), const_cast<const mxArray**>(in.data())));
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
