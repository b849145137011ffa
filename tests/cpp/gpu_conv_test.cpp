// The GPU convolution with its kernels run by host execution and its
// products by the cuBLAS stand-in: every result against the host operator
// on the same inputs and against the definition; the whole-volume shape
// against the general GPU operator; launches and products per call; the
// scratch buffers across calls.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "array/cuda_api.h"
#include "conv/conv3d_blas_cpu.h"
#include "conv/conv3d_blas_gpu.h"
#include "conv/conv3d_blas_gpu_fc.h"
#include "conv/gpu_limits.h"
#include "gateway/factory_conv3d.h"
#include "support/blas_api.h"
#include "conv_calls.h"
#include "cublas_host_faults.h"
#include "cuda_host_faults.h"
#include "support/static_mem.h"

namespace torvane_test {
namespace {

// The scratch buffers and the cuBLAS handle outlive a call: every test
// starts and ends without them, as a freshly loaded module does.
class GpuConv : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sm_release();
  }
  void TearDown() override {
    sm_release();
    HostTest::TearDown();
  }
};

conv_params params(std::array<std::size_t, 3> stride, std::array<std::size_t, 6> pad) { return {stride, pad}; }
conv_params cube(std::size_t stride, std::size_t pad) {
  return params({stride, stride, stride}, {pad, pad, pad, pad, pad, pad});
}

struct shape_case {
  const char* name;
  size5 x;  // X1 X2 X3 C N
  size5 f;  // F1 F2 F3 C M
  conv_params params;
};

// Shapes that reach every branch of the copy kernels and of the passes.
const std::vector<shape_case>& shapes() {
  static const std::vector<shape_case> table = {
      {"windows wholly in the pad", {2, 2, 2, 1, 1}, {2, 2, 2, 1, 2}, cube(1, 3)},
      {"stride 2, window 3: neighbours share an element", {7, 6, 5, 2, 2}, {3, 3, 3, 2, 3}, cube(2, 1)},
      {"stride 3, window 2: every third element untouched", {8, 7, 6, 1, 1}, {2, 2, 2, 1, 2}, cube(3, 0)},
      {"3-D X, one map, one instance", {5, 4, 3, 1, 1}, {3, 2, 1, 1, 1}, cube(1, 0)},
      {"4-D X, asymmetric pads", {4, 4, 4, 3, 1}, {3, 3, 3, 3, 2}, params({1, 1, 1}, {1, 0, 0, 1, 2, 1})},
      {"no instances", {4, 4, 4, 2, 0}, {3, 3, 3, 2, 2}, cube(1, 1)},
      {"P*C = 1458: three blocks, the last one part-filled", {9, 9, 9, 2, 1}, {3, 3, 3, 2, 2}, cube(1, 1)},
      {"P*C = 512: one full block, 1x1x1 filter", {8, 8, 4, 2, 1}, {1, 1, 1, 2, 3}, cube(1, 0)},
      {"several maps and instances, mixed strides and pads", {5, 5, 4, 3, 3}, {3, 3, 2, 3, 4},
       params({1, 2, 1}, {1, 1, 0, 1, 1, 0})},
      {"stride beyond the window, higher pads only", {6, 5, 4, 2, 2}, {2, 2, 2, 2, 2},
       params({3, 3, 3}, {0, 2, 0, 2, 0, 2})},
      {"window as large as the padded X", {3, 3, 3, 2, 2}, {5, 5, 5, 2, 2}, cube(1, 1)},
      {"no input maps: Y is the bias", {4, 4, 4, 0, 2}, {2, 2, 2, 0, 3}, cube(1, 0)},
      {"no output maps", {4, 4, 4, 2, 2}, {2, 2, 2, 2, 0}, cube(1, 1)},
  };
  return table;
}

// The whole unpadded volume as one window, with strides that cannot matter.
const std::vector<shape_case>& whole_volume_shapes() {
  static const std::vector<shape_case> table = {
      {"5x5x5, 3 maps, 4 instances", {5, 5, 5, 3, 4}, {5, 5, 5, 3, 2}, cube(1, 0)},
      {"5x5x5, stride 2", {5, 5, 5, 3, 4}, {5, 5, 5, 3, 2}, cube(2, 0)},
      {"5x5x5, stride 1 3 7", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4}, params({1, 3, 7}, {0, 0, 0, 0, 0, 0})},
      {"one instance: matrix-vector products", {4, 3, 2, 2, 1}, {4, 3, 2, 2, 3}, cube(1, 0)},
      {"1x1x1 volume: a plain product", {1, 1, 1, 6, 4}, {1, 1, 1, 6, 3}, cube(5, 0)},
      {"3-D X", {4, 3, 2, 1, 1}, {4, 3, 2, 1, 1}, cube(1, 0)},
      {"no instances", {3, 3, 3, 2, 0}, {3, 3, 3, 2, 2}, cube(1, 0)},
  };
  return table;
}

const fill kFills[] = {fill::integers, fill::reals};
const char* name_of(fill f) { return f == fill::integers ? "small integers, exact" : "reals"; }

void expect_gpu_matches_host_and_reference(const conv_problem& p, bool exact) {
  const ref_values y = reference_forward(p);
  const conv_outputs gpu_fwd = run_conv(p, false, true);
  const conv_outputs host_fwd = run_conv(p, false, false);
  EXPECT_TRUE(within_rounding(gpu_fwd[0], y, exact)) << "Y";
  EXPECT_TRUE(agree(gpu_fwd[0], host_fwd[0], y, exact)) << "Y against the host";

  const ref_backward ref = reference_backward(p);
  const conv_outputs gpu_bwd = run_conv(p, true, true);
  const conv_outputs host_bwd = run_conv(p, true, false);
  const ref_values* refs[] = {&ref.dX, &ref.dF, &ref.dB};
  const char* names[] = {"dX", "dF", "dB"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(within_rounding(gpu_bwd[i], *refs[i], exact)) << names[i];
    EXPECT_TRUE(agree(gpu_bwd[i], host_bwd[i], *refs[i], exact)) << names[i] << " against the host";
  }
}

TEST_F(GpuConv, BothPassesAgreeWithTheHostAndTheDefinition) {
  std::mt19937 rng(8);
  for (const shape_case& s : shapes()) {
    for (fill kind : kFills) {
      SCOPED_TRACE(std::string(s.name) + "; " + name_of(kind));
      standin::reset();
      expect_gpu_matches_host_and_reference(random_problem(s.x, s.f, s.params, kind, rng), kind == fill::integers);
    }
  }
}

// The single elements that the overlap of windows and the pad decide.
TEST_F(GpuConv, OverlapsSumAndUncoveredElementsStayZero) {
  std::mt19937 rng(3);
  // Along dimension 1: X of 7, window 3, stride 2. Windows start at 0, 2, 4;
  // element 2 and element 4 lie in two windows each.
  conv_problem p = random_problem({7, 1, 1, 1, 1}, {3, 1, 1, 1, 1}, cube(2, 0), fill::integers, rng);
  const ref_backward ref = reference_backward(p);
  ASSERT_EQ(ref.windows, (std::vector<int>{1, 1, 2, 1, 2, 1, 1}));
  std::vector<float> dx = run_conv(p, true, true)[0];
  ASSERT_EQ(dx.size(), 7u);
  EXPECT_EQ(dx[2], p.dY[0] * p.F[2] + p.dY[1] * p.F[0]);
  EXPECT_EQ(dx[4], p.dY[1] * p.F[2] + p.dY[2] * p.F[0]);
  // X of 8, window 2, stride 3: windows at 0, 3, 6; elements 2 and 5 untouched.
  p = random_problem({8, 1, 1, 1, 1}, {2, 1, 1, 1, 1}, cube(3, 0), fill::integers, rng);
  dx = run_conv(p, true, true)[0];
  ASSERT_EQ(dx.size(), 8u);
  for (std::size_t e : {2u, 5u}) EXPECT_EQ(bits_of(dx[e]), 0u) << "element " << e;
}

// --- The whole-volume shape.

std::unique_ptr<conv3d> create_operator(const conv_problem& p, bool backward, bool on_gpu) {
  const args_t in = conv_args(p, backward, on_gpu);
  return std::unique_ptr<conv3d>(factory_conv3d::parse_and_create(
      backward ? 3 : 1, nullptr, static_cast<int>(in.size()), const_cast<const mxArray**>(in.data())));
}

TEST_F(GpuConv, FactoryChoosesTheWholeVolumeProductsForGpuArraysOnly) {
  struct choice {
    const char* name;
    size5 x, f;
    conv_params params;
    bool on_gpu;
    const std::type_info& expected;
  };
  const choice choices[] = {
      {"gpuArrays, window = volume", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4}, cube(1, 0), true, typeid(conv3d_blas_gpu_fc)},
      {"gpuArrays, window = volume, stride 3", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4}, cube(3, 0), true,
       typeid(conv3d_blas_gpu_fc)},
      {"gpuArrays, window = volume, one higher pad", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4},
       params({1, 1, 1}, {0, 0, 0, 0, 0, 1}), true, typeid(conv3d_blas_gpu)},
      {"gpuArrays, window smaller along dimension 2", {5, 5, 5, 2, 3}, {5, 4, 5, 2, 4}, cube(1, 0), true,
       typeid(conv3d_blas_gpu)},
      {"host arrays, window = volume", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4}, cube(1, 0), false, typeid(conv3d_blas_cpu)},
      {"host arrays, padded", {5, 5, 5, 2, 3}, {3, 3, 3, 2, 4}, cube(1, 1), false, typeid(conv3d_blas_cpu)},
  };
  std::mt19937 rng(1);
  for (const choice& c : choices) {
    for (bool backward : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (backward ? ", backward" : ", forward"));
      standin::reset();
      const std::unique_ptr<conv3d> op =
          create_operator(random_problem(c.x, c.f, c.params, fill::integers, rng), backward, c.on_gpu);
      EXPECT_EQ(typeid(*op), c.expected);
      EXPECT_EQ(op->call_type, backward ? BPROP : FPROP);
    }
  }
}

// The same problem through the general GPU operator, built from the
// operator the factory chose: one convolution matrix of one row per instance.
conv_outputs run_general_gpu(const conv_problem& p, bool backward) {
  const std::unique_ptr<conv3d> chosen = create_operator(p, backward, true);
  EXPECT_EQ(typeid(*chosen), typeid(conv3d_blas_gpu_fc));
  conv3d_blas_gpu general(*chosen);
  conv_outputs out;
  if (backward) {
    general.bprop();
    for (const dev_array_t* a : {&general.dX, &general.dF, &general.dB}) out.push_back(contents<float>(a->get_pa()));
  } else {
    general.fprop();
    out.push_back(contents<float>(general.Y.get_pa()));
  }
  return out;
}

TEST_F(GpuConv, WholeVolumeProductsAgreeWithTheGeneralOperatorTheHostAndTheDefinition) {
  std::mt19937 rng(44);
  for (const shape_case& s : whole_volume_shapes()) {
    for (fill kind : kFills) {
      SCOPED_TRACE(std::string(s.name) + "; " + name_of(kind));
      standin::reset();
      const bool exact = kind == fill::integers;
      const conv_problem p = random_problem(s.x, s.f, s.params, kind, rng);
      EXPECT_EQ(p.y()[0] * p.y()[1] * p.y()[2], 1u);
      expect_gpu_matches_host_and_reference(p, exact);

      const ref_values y = reference_forward(p);
      EXPECT_TRUE(agree(run_conv(p, false, true)[0], run_general_gpu(p, false)[0], y, exact)) << "Y";
      const ref_backward ref = reference_backward(p);
      const conv_outputs fc = run_conv(p, true, true);
      const conv_outputs general = run_general_gpu(p, true);
      EXPECT_TRUE(agree(fc[0], general[0], ref.dX, exact)) << "dX";
      EXPECT_TRUE(agree(fc[1], general[1], ref.dF, exact)) << "dF";
      EXPECT_TRUE(agree(fc[2], general[2], ref.dB, exact)) << "dB";
    }
  }
}

TEST_F(GpuConv, StrideDoesNotChangeTheWholeVolumeResult) {
  std::mt19937 rng(12);
  conv_problem p = random_problem({4, 4, 4, 2, 3}, {4, 4, 4, 2, 2}, cube(1, 0), fill::reals, rng);
  const conv_outputs fwd = run_conv(p, false, true);
  const conv_outputs bwd = run_conv(p, true, true);
  for (const conv_params& strided : {cube(2, 0), params({1, 9, 4}, {0, 0, 0, 0, 0, 0})}) {
    p.params = strided;
    EXPECT_EQ(run_conv(p, false, true), fwd);
    EXPECT_EQ(run_conv(p, true, true), bwd);
  }
}

// --- Launches and products.

struct work_done {
  int launches;  // kernels that ran
  int refused;   // launches skipped for their configuration
  int products;
};

work_done work_since(const hostexec::launch_log& before, int products_before) {
  return {hostexec::launches.run - before.run, hostexec::launches.refused - before.refused,
          hostexec::cublas_sgemm_calls() - products_before};
}

// Lowers the scratch budget of the GPU convolution for one scope, so
// that small calls split into several blocks.
struct scratch_budget {
  explicit scratch_budget(std::uint64_t bytes) : saved(conv3d_blas_gpu::scratch_bytes) {
    if (bytes != 0) conv3d_blas_gpu::scratch_bytes = bytes;
  }
  ~scratch_budget() { conv3d_blas_gpu::scratch_bytes = saved; }
  scratch_budget(const scratch_budget&) = delete;
  scratch_budget& operator=(const scratch_budget&) = delete;
  std::uint64_t saved;
};

// Bytes of scratch a row of the blocks takes: K + M floats and a one.
std::uint64_t row_bytes(const size5& f) { return 4 * (f[0] * f[1] * f[2] * f[3] + f[4] + 1); }

struct blocked_case {
  const char* name;
  size5 x, f;
  conv_params params;
  std::uint64_t budget_rows;  // rows the budget allows; 0: the default budget
  int blocks;                 // blocks of the pass
  int refused_forward;        // launches refused for an empty work count
  int refused_backward;
};

// Blocks of whole instances (batches) and blocks within one instance; the
// budget in rows is rounded down to 32 rows within an instance.
const std::vector<blocked_case>& blocked_cases() {
  static const std::vector<blocked_case> table = {
      {"4-D X: one instance, one block", {4, 4, 4, 3, 1}, {3, 3, 3, 3, 2}, cube(1, 1), 0, 1, 0, 0},
      {"three instances joined in one block", {9, 9, 9, 2, 3}, {3, 3, 3, 2, 2}, cube(1, 1), 0, 1, 0, 0},
      {"two instances a block: 2 + 1", {9, 9, 9, 2, 3}, {3, 3, 3, 2, 2}, cube(1, 1), 1500, 2, 0, 0},
      {"96 rows a block: 8 blocks per instance of 729", {9, 9, 9, 2, 3}, {3, 3, 3, 2, 2}, cube(1, 1), 100, 24, 0, 0},
      {"33 rows a block: 32 rows, 16 blocks per instance of 512, stride 2", {16, 15, 16, 1, 2}, {3, 3, 3, 1, 1},
       params({2, 2, 2}, {1, 1, 1, 1, 1, 1}), 33, 32, 0, 0},
      {"one row a block, mixed strides: 5x2x4 positions", {5, 5, 4, 3, 2}, {3, 3, 2, 3, 4},
       params({1, 2, 1}, {1, 1, 0, 1, 1, 0}), 1, 2 * 5 * 2 * 4, 0, 0},
      {"late layer: 100 instances of 4x4x4 positions in one block", {4, 4, 4, 2, 100}, {1, 1, 1, 2, 3}, cube(1, 0),
       0, 1, 0, 0},
      {"600 instances of 64 positions: 512 a block, to 32768 rows", {6, 6, 6, 1, 600}, {3, 3, 3, 1, 2},
       cube(1, 0), 0, 2, 0, 0},
      {"no input maps: the window copies and the gather are refused", {4, 4, 4, 0, 2}, {2, 2, 2, 0, 3}, cube(1, 0),
       0, 1, 1, 2},
  };
  return table;
}

// The second of two equal calls, so that only the pass's own launches and
// products remain: per block, forward, the window copy, one product and
// the copy into Y with the bias; backward, the window and dY copies, three
// products and the gather into dX. The whole-volume shape launches nothing.
TEST_F(GpuConv, LaunchesAndProductsPerBlock) {
  std::mt19937 rng(5);
  for (const blocked_case& c : blocked_cases()) {
    const scratch_budget budget(c.budget_rows * row_bytes(c.f));
    const conv_problem p = random_problem(c.x, c.f, c.params, fill::reals, rng);
    for (bool backward : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (backward ? ", backward" : ", forward"));
      standin::reset();
      run_conv(p, backward, true);
      const hostexec::launch_log before = hostexec::launches;
      const int products_before = hostexec::cublas_sgemm_calls();
      run_conv(p, backward, true);
      const work_done done = work_since(before, products_before);
      EXPECT_EQ(done.launches + done.refused, (backward ? 3 : 2) * c.blocks);
      EXPECT_EQ(done.refused, (backward ? c.refused_backward : c.refused_forward) * c.blocks);
      EXPECT_EQ(done.products, (backward ? 3 : 1) * c.blocks);
      EXPECT_EQ(hostexec::launches.last_block.x, 512u);
    }
  }
  const conv_problem whole = random_problem({5, 5, 5, 3, 4}, {5, 5, 5, 3, 2}, cube(1, 0), fill::reals, rng);
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "whole volume, backward" : "whole volume, forward");
    run_conv(whole, backward, true);
    const hostexec::launch_log before = hostexec::launches;
    const int products_before = hostexec::cublas_sgemm_calls();
    run_conv(whole, backward, true);
    const work_done done = work_since(before, products_before);
    EXPECT_EQ(done.launches + done.refused, 0);
    EXPECT_EQ(done.products, backward ? 3 : 2);
  }
}

// However the rows fall into blocks, Y and the gradients are those of the
// definition (exact for small integers), and dX keeps the same bits for
// reals: its order of summation does not depend on the blocks. For the
// bits, the filter has one output map, so that every entry of the product
// is a single rounded product: a BLAS may round a longer sum differently
// for another number of rows (MKL on AVX2 does).
TEST_F(GpuConv, BlocksThatSplitInstancesAndBatchesThatJoinThemGiveTheSameResults) {
  std::mt19937 rng(41);
  for (const blocked_case& c : blocked_cases()) {
    SCOPED_TRACE(c.name);
    const conv_problem exact = random_problem(c.x, c.f, c.params, fill::integers, rng);
    size5 one_map = c.f;
    one_map[4] = 1;
    const conv_problem reals = random_problem(c.x, one_map, c.params, fill::reals, rng);
    const conv_outputs one_block_dx = run_conv(reals, true, true);
    {
      const scratch_budget budget(c.budget_rows * row_bytes(c.f));
      standin::reset();
      EXPECT_TRUE(within_rounding(run_conv(exact, false, true)[0], reference_forward(exact), true)) << "Y";
      const conv_outputs bwd = run_conv(exact, true, true);
      const ref_backward ref = reference_backward(exact);
      EXPECT_TRUE(within_rounding(bwd[0], ref.dX, true)) << "dX";
      EXPECT_TRUE(within_rounding(bwd[1], ref.dF, true)) << "dF";
      EXPECT_TRUE(within_rounding(bwd[2], ref.dB, true)) << "dB";
    }
    const scratch_budget budget(c.budget_rows * row_bytes(one_map));
    standin::reset();
    const conv_outputs blocked = run_conv(reals, true, true);
    std::vector<std::uint32_t> a, b;
    for (float v : blocked[0]) a.push_back(bits_of(v));
    for (float v : one_block_dx[0]) b.push_back(bits_of(v));
    EXPECT_EQ(a, b) << "dX changed with the blocks";
  }
}

// dX of the GPU, bit for bit, against a plain scatter written here: the
// gradient of the convolution matrix (one block of every instance's rows,
// formed by the same sgemm call the cuBLAS stand-in makes), added window
// after window in increasing window order (y1 fastest, then y2, y3), the
// elements of one window in filter order. With one output map each entry
// is a single product, the same on any BLAS, so the blocks may be small.
std::vector<float> dx_in_window_order(const conv_problem& p, bool increasing) {
  const size5 ys = p.y();
  const std::size_t P = ys[0] * ys[1] * ys[2];
  const std::size_t rows = P * p.N();
  const std::size_t V = p.f[0] * p.f[1] * p.f[2];
  const std::size_t K = V * p.C();
  const std::size_t M = p.M();
  std::vector<float> dy(rows * M), Ft(p.F), G(rows * K);
  for (std::size_t n = 0; n < p.N(); ++n)
    for (std::size_t m = 0; m < M; ++m)
      for (std::size_t r = 0; r < P; ++r) dy[n * P + r + m * rows] = p.dY[r + P * (m + M * n)];
  torvane::sgemm("n", "t", static_cast<torvane::blas_int>(rows), static_cast<torvane::blas_int>(K),
                 static_cast<torvane::blas_int>(M), 1.0f, dy.data(), static_cast<torvane::blas_int>(rows), p.F.data(),
                 static_cast<torvane::blas_int>(K), 0.0f, G.data(), static_cast<torvane::blas_int>(rows));
  std::vector<float> dx(count_of(p.x), 0.0f);
  const std::size_t vol = p.x[0] * p.x[1] * p.x[2];
  for (std::size_t n = 0; n < p.N(); ++n) {
    for (std::size_t i = 0; i < P; ++i) {
      const std::size_t r = increasing ? i : P - 1 - i;
      const std::size_t y[3] = {r % ys[0], r / ys[0] % ys[1], r / (ys[0] * ys[1])};
      for (std::size_t t = 0; t < K; ++t) {
        const std::size_t f[3] = {t % p.f[0], t / p.f[0] % p.f[1], t / (p.f[0] * p.f[1]) % p.f[2]};
        const std::size_t c = t / V;
        std::size_t at = 0;
        bool inside = true;
        std::size_t step = 1;
        for (int d = 0; d < 3; ++d) {
          const auto v = static_cast<std::int64_t>(y[d] * p.params.stride[d] + f[d]) -
                         static_cast<std::int64_t>(p.params.pad[2 * d]);
          inside = inside && v >= 0 && v < static_cast<std::int64_t>(p.x[d]);
          at += static_cast<std::size_t>(v) * step;
          step *= p.x[d];
        }
        if (inside) dx[at + vol * (c + p.C() * n)] += G[n * P + r + t * rows];
      }
    }
  }
  return dx;
}

TEST_F(GpuConv, BackwardSumsDxInIncreasingWindowOrderWithoutAtomics) {
  struct order_case {
    const char* name;
    size5 x, f;
    conv_params params;
    std::uint64_t budget_rows;
  };
  const order_case cases[] = {
      {"stride 1, window 3: up to 27 windows an element", {7, 6, 5, 2, 2}, {3, 3, 3, 2, 3}, cube(1, 1), 0},
      {"stride 2, window 3, asymmetric pads", {8, 7, 6, 3, 2}, {3, 3, 3, 3, 4}, params({2, 1, 2}, {1, 0, 0, 2, 1, 1}),
       0},
      {"window 5 along dim 1 only", {12, 3, 2, 1, 3}, {5, 1, 1, 1, 2}, params({1, 1, 1}, {2, 2, 0, 0, 0, 0}), 0},
      {"one map, blocks of 32 rows split the instances", {9, 8, 7, 2, 2}, {3, 3, 3, 2, 1}, cube(1, 1), 40},
      {"one map, one row a block, stride 2", {7, 7, 5, 1, 2}, {3, 2, 3, 1, 1}, cube(2, 1), 1},
  };
  std::mt19937 rng(77);
  bool order_ever_mattered = false;
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_budget budget(c.budget_rows * row_bytes(c.f));
    standin::reset();
    const conv_problem p = random_problem(c.x, c.f, c.params, fill::reals, rng);
    const long long atomics_before = hostexec::atomic_adds;
    const std::vector<float> dx = run_conv(p, true, true)[0];
    EXPECT_EQ(hostexec::atomic_adds, atomics_before) << "the backward pass made atomic additions";
    const std::vector<float> increasing = dx_in_window_order(p, true);
    std::vector<std::uint32_t> got, want, reversed;
    for (float v : dx) got.push_back(bits_of(v));
    for (float v : increasing) want.push_back(bits_of(v));
    for (float v : dx_in_window_order(p, false)) reversed.push_back(bits_of(v));
    EXPECT_EQ(got, want);
    order_ever_mattered = order_ever_mattered || reversed != want;
    // With one output map every entry is a single product on both devices.
    // These calls are one block on the host, whose rows add into dX in the
    // same order, so the host gives the same bits.
    if (c.f[4] == 1) {
      const std::vector<float> host_dx = run_conv(p, true, false)[0];
      std::vector<std::uint32_t> host;
      for (float v : host_dx) host.push_back(bits_of(v));
      EXPECT_EQ(host, want) << "the host's dX";
    }
  }
  EXPECT_TRUE(order_ever_mattered) << "no case tells the window orders apart";
}

// A 96^3 volume of 16 maps with a 3x3x3 filter of 16 maps and pad 1: one
// whole instance's matrix would take P*K*4 = 1.5 GB, its blocks stay within
// the budget. The kernels and products are counted, not run.
TEST_F(GpuConv, LargestAllocationOfA96CubedLayerStaysWithinTheBudget) {
  struct dry_run {
    dry_run() { hostexec::skip_kernels = hostexec::skip_products = true; }
    ~dry_run() { hostexec::skip_kernels = hostexec::skip_products = false; }
  } dry;
  const std::size_t n = 96;
  const std::uint64_t whole_matrix = std::uint64_t{n * n * n} * 27 * 16 * 4;
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    sm_release();
    hostexec::forget_largest_device_allocation();
    args_t in{gpu(standin::make_single({n, n, n, 16})), gpu(standin::make_single({3, 3, 3, 16, 16})),
              gpu(standin::make_single({1, 16}))};
    if (backward) in.push_back(gpu(standin::make_single({n, n, n, 16})));
    in.insert(in.end(), {str("pad"), num({1})});
    const int products_before = hostexec::cublas_sgemm_calls();
    ASSERT_TRUE(succeeds(call_mex(backward ? 3 : 1, in)));
    const std::size_t largest = hostexec::largest_device_allocation();
    EXPECT_LE(largest, torvane::kGpuScratchBytes);
    EXPECT_GE(largest, torvane::kGpuScratchBytes / 2) << "the blocks use too little of the budget";
    EXPECT_GT(whole_matrix, 10 * largest);
    // 884,736 rows in blocks of 74,720 (K + M + 1 = 449 floats a row, 32-row multiples).
    const int blocks = 12;
    EXPECT_EQ(hostexec::cublas_sgemm_calls() - products_before, (backward ? 3 : 1) * blocks);
  }
}

// --- The scratch buffers across calls.

TEST_F(GpuConv, LaterSmallerCallReusesTheScratchWithTheSameResults) {
  std::mt19937 rng(21);
  const conv_problem small = random_problem({5, 4, 3, 2, 2}, {3, 3, 3, 2, 3}, cube(1, 2), fill::reals, rng);
  const conv_problem large = random_problem({9, 9, 9, 3, 2}, {3, 3, 3, 3, 4}, cube(1, 1), fill::reals, rng);
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    sm_release();
    const conv_outputs fresh = run_conv(small, backward, true);
    run_conv(large, true, true);  // grows the scratch and leaves gradients in it
    const int allocations = hostexec::cuda_malloc_calls();
    EXPECT_EQ(run_conv(small, backward, true), fresh);
    EXPECT_EQ(hostexec::cuda_malloc_calls(), allocations) << "the smaller call allocated";
  }
}

// The zeros scratch holds zeros only right after it grows; nothing of the
// convolution relies on more than that.
TEST_F(GpuConv, ZerosWhereTheyArePromisedAfterAConvolution) {
  std::mt19937 rng(34);
  const conv_problem large = random_problem({9, 9, 9, 3, 2}, {3, 3, 3, 3, 4}, cube(1, 1), fill::integers, rng);
  run_conv(large, true, true);
  const float* held = sm_zeros(1000, DEV_GPU);
  ASSERT_NE(std::vector<float>(held, held + 1000), std::vector<float>(1000, 0.0f))
      << "the scratch should hold the last call's matrix";

  // Windows in the pad still read zeros; dX, dF and dB still start at zero.
  const conv_problem padded = random_problem({3, 3, 2, 2, 2}, {2, 2, 2, 2, 3}, cube(1, 2), fill::integers, rng);
  EXPECT_TRUE(within_rounding(run_conv(padded, false, true)[0], reference_forward(padded), true));
  const conv_outputs bwd = run_conv(padded, true, true);
  const ref_backward ref = reference_backward(padded);
  EXPECT_TRUE(within_rounding(bwd[0], ref.dX, true));
  EXPECT_TRUE(within_rounding(bwd[1], ref.dF, true));
  EXPECT_TRUE(within_rounding(bwd[2], ref.dB, true));

  // A request that grows the buffer gets zeros again.
  // Larger than the one block of both instances (rows x (K + M)) the call took.
  const std::uint64_t block = 2 * large.y()[0] * large.y()[1] * large.y()[2] * (27 * 3 + 4);
  const std::uint64_t grown = 2 * block;
  const float* z = sm_zeros(grown, DEV_GPU);
  EXPECT_EQ(std::vector<float>(z, z + grown), std::vector<float>(grown, 0.0f));
}

}  // namespace
}  // namespace torvane_test
