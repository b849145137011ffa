// How the GPU convolution and its transpose fail, for the tests of both:
// refused calls that must leave nothing created, allocated, launched or
// multiplied, and every failure of the scratch buffers and of cuBLAS,
// injected at each point of a pass where it can happen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "array/cuda_api.h"
#include "conv/conv3d_blas_gpu.h"
#include "conv/conv3d_ex.h"
#include "conv_calls.h"
#include "cublas_host_faults.h"
#include "cuda_host_faults.h"
#include "gateway/factory_conv3d.h"
#include "support/sm_ex.h"
#include "support/static_mem.h"
#include "support_messages.h"

namespace torvane_test {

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

inline const mxArray* gpu_single(const standin::dims_t& dims) { return gpu(standin::make_single(dims)); }

inline args_t with(args_t head, const args_t& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Each call fails with its message before anything is created, allocated,
// launched or multiplied.
inline void expect_refused_before_any_work(const std::vector<failing_call>& calls) {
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

// A pass as its launches and products follow each other: once, after the
// scratch is taken, some launches (the transposed convolution's bias fill
// or map sums); then per block, launches before the block's products, the
// products, and launches after them.
struct pass_kind {
  const char* name;
  bool backward;
  bool transposed;
  bool whole_volume;
  int blocks;
  std::uint64_t budget_rows;  // 0: the default budget
  int launches_first;
  int launches_before;
  int products_per_block;
  int launches_after;
  int buffers;  // scratch buffers the pass takes, each filled by one launch when allocated

  int products() const { return products_per_block * blocks; }
  // Pass launches made before product j (1-based) was issued.
  int launches_before_product(int j) const {
    const int b = (j - 1) / products_per_block;
    return launches_first + b * (launches_before + launches_after) + launches_before;
  }
};

// The transposed convolution's passes: both instances in one block, or
// split into blocks of 32 rows (2 an instance). Forward, the bias fill
// once, then per block the copy of X's rows, one product and the gather
// into Y; backward, the map sums once (one launch here), then per block
// the copies of dY's windows and of X's rows, two products and the copy
// into dX; the zeros scratch for the blocks. The whole-volume shape: the
// fill and one product, no scratch; the map sums in two launches through
// partial sums in the zeros scratch, and two products.
inline const std::vector<pass_kind>& transposed_passes() {
  static const std::vector<pass_kind> table = {
      {"transposed, forward", false, true, false, 1, 0, 1, 1, 1, 1, 1},
      {"transposed, backward", true, true, false, 1, 0, 1, 2, 2, 1, 1},
      {"transposed, blocks of 32 rows, forward", false, true, false, 4, 32, 1, 1, 1, 1, 1},
      {"transposed, blocks of 32 rows, backward", true, true, false, 4, 32, 1, 2, 2, 1, 1},
      {"transposed, whole volume, forward", false, true, true, 1, 0, 1, 0, 1, 0, 0},
      {"transposed, whole volume, backward", true, true, true, 1, 0, 2, 0, 2, 0, 1},
  };
  return table;
}

// Lowers the scratch budget of the GPU convolution to a number of rows
// for one scope.
struct scratch_rows {
  scratch_rows(std::uint64_t rows, const conv_problem& p) : saved(conv3d_blas_gpu::scratch_bytes) {
    if (rows != 0) conv3d_blas_gpu::scratch_bytes = rows * 4 * (p.f[0] * p.f[1] * p.f[2] * p.f[3] + p.f[4] + 1);
  }
  ~scratch_rows() { conv3d_blas_gpu::scratch_bytes = saved; }
  scratch_rows(const scratch_rows&) = delete;
  scratch_rows& operator=(const scratch_rows&) = delete;
  std::uint64_t saved;
};

// Two instances through the convolution matrix, or three through the
// whole-volume products; `scale` grows every scratch request. The
// transposed whole-volume shape has Y of 1100 positions, so that its map
// sums take partial sums.
inline conv_problem problem_for(const pass_kind& k, std::size_t scale, std::mt19937& rng) {
  if (k.transposed) {
    if (k.whole_volume) return random_problem({1, 1, 1, 2, scale}, {10, 10, 11, 3, 2}, {}, fill::integers, rng, true);
    return random_problem({3 + scale, 4, 3, 2, 2}, {2, 2, 2, 3, 2}, {{2, 1, 1}, {1, 1, 0, 1, 1, 0}, {1, 2, 1}},
                          fill::integers, rng, true);
  }
  if (k.whole_volume) {
    return random_problem({3, 3, 2, 2, 3 * scale}, {3, 3, 2, 2, 2}, conv_params{}, fill::integers, rng);
  }
  return random_problem({3 + scale, 4, 3, 2, 2}, {2, 2, 2, 2, 3}, {{1, 1, 1}, {1, 1, 0, 1, 1, 0}}, fill::integers,
                        rng);
}

inline void expect_exact_result(const conv_problem& p, bool backward) {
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
inline std::vector<fault> faults_of(const pass_kind& k) {
  std::vector<fault> faults;
  for (int b = 1; b <= k.buffers; ++b) {
    faults.push_back({"device scratch " + std::to_string(b) + " cannot be allocated",
                      [b] { hostexec::fail_cuda_malloc(b); }, msg::kOutOfGpuMemory, b - 1, 0, 0, b - 1});
  }
  if (k.buffers > 0) {
    faults.push_back({"growing scratch cannot release the old one", [] { hostexec::fail_cuda_free(1); },
                      msg::kGpuRelease, k.buffers, 1, 0, 0});
  }
  faults.push_back({"cuBLAS handle cannot be created", [] { hostexec::fail_cublas_create(1); }, msg::kCublasCreate,
                    k.buffers, 0, 0, k.buffers + k.launches_before_product(1)});
  for (int j = 1; j <= k.products(); ++j) {
    faults.push_back({"product " + std::to_string(j) + " fails", [j] { hostexec::fail_cublas_sgemm(j); },
                      msg::kCublasCompute, k.buffers, 1, j, k.buffers + k.launches_before_product(j)});
  }
  return faults;
}

// Each fault reaches the caller with its text, leaves no handle behind,
// stops the pass where it happened, and the next call succeeds.
inline void expect_every_fault_reaches_the_caller(const std::vector<pass_kind>& kinds, unsigned seed) {
  std::mt19937 rng(seed);
  for (const pass_kind& k : kinds) {
    for (const fault& f : faults_of(k)) {
      SCOPED_TRACE(std::string(k.name) + ": " + f.name);
      hostexec::clear_cuda_faults();
      hostexec::clear_cublas_faults();
      sm_release();
      standin::reset();
      const conv_problem p = problem_for(k, 2, rng);
      const scratch_rows budget(k.budget_rows, p);
      const bool growing = f.message == std::string(msg::kGpuRelease);
      if (growing) {  // smaller scratch to grow from: fewer rows, or blocks of half as many
        const scratch_rows smaller(k.budget_rows / 2, p);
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

}  // namespace torvane_test
