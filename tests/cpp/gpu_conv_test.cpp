// The GPU convolution with its kernels run by host execution and its
// products by the cuBLAS stand-in: every result against the host operator
// on the same inputs and against the definition; the whole-volume shape
// against the general GPU operator; launches and products per call; the
// scratch buffers across calls.
#include "conv/conv3d_blas_cpu.h"
#include "conv/gpu_limits.h"
#include "gpu_conv_cases.h"

namespace torvane_test {
namespace {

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
      {"dilation 2, pad 2: taps two apart, extent 5", {9, 8, 7, 2, 2}, {3, 3, 3, 2, 3}, cube(1, 2, 2)},
      {"dilation 1 2 3, strides 2 1 3, asymmetric pads", {11, 9, 13, 2, 2}, {3, 2, 3, 2, 2},
       params({2, 1, 3}, {1, 0, 2, 1, 0, 3}, {1, 2, 3})},
      {"dilation 4 with stride 2 and 6: taps of every other window", {14, 13, 12, 1, 2}, {3, 2, 2, 1, 2},
       params({2, 6, 2}, {2, 1, 0, 3, 1, 1}, {4, 4, 3})},
      {"dilated extent as large as the padded X", {5, 4, 3, 2, 1}, {3, 2, 2, 2, 2},
       params({1, 1, 1}, {1, 1, 0, 1, 1, 0}, {3, 4, 3})},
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
      {"a dilation along a dimension of one tap", {4, 1, 3, 2, 2}, {4, 1, 3, 2, 3}, params({1, 1, 1}, {}, {1, 5, 1})},
  };
  return table;
}

TEST_F(GpuConv, BothPassesAgreeWithTheHostAndTheDefinition) {
  expect_table_matches_host_and_reference(shapes(), false, 8);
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

TEST_F(GpuConv, FactoryChoosesTheWholeVolumeProductsForGpuArraysOnly) {
  const std::vector<operator_choice> choices = {
      {"gpuArrays, window = volume", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4}, cube(1, 0), true, typeid(conv3d_blas_gpu_fc)},
      {"gpuArrays, window = volume, stride 3", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4}, cube(3, 0), true,
       typeid(conv3d_blas_gpu_fc)},
      {"gpuArrays, window = volume, one higher pad", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4},
       params({1, 1, 1}, {0, 0, 0, 0, 0, 1}), true, typeid(conv3d_blas_gpu)},
      {"gpuArrays, window smaller along dimension 2", {5, 5, 5, 2, 3}, {5, 4, 5, 2, 4}, cube(1, 0), true,
       typeid(conv3d_blas_gpu)},
      {"gpuArrays, dilated window = volume", {5, 5, 5, 2, 3}, {3, 5, 5, 2, 4}, params({1, 1, 1}, {}, {2, 1, 1}),
       true, typeid(conv3d_blas_gpu)},
      {"gpuArrays, window = volume, dilation of a single tap", {5, 1, 5, 2, 3}, {5, 1, 5, 2, 4},
       params({1, 1, 1}, {}, {1, 7, 1}), true, typeid(conv3d_blas_gpu_fc)},
      {"host arrays, window = volume", {5, 5, 5, 2, 3}, {5, 5, 5, 2, 4}, cube(1, 0), false, typeid(conv3d_blas_cpu)},
      {"host arrays, padded", {5, 5, 5, 2, 3}, {3, 3, 3, 2, 4}, cube(1, 1), false, typeid(conv3d_blas_cpu)},
  };
  expect_factory_choices(choices, false, 1);
}

TEST_F(GpuConv, WholeVolumeProductsAgreeWithTheGeneralOperatorTheHostAndTheDefinition) {
  expect_whole_volume_matches_general_host_and_reference(whole_volume_shapes(), false, 44);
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
      {"64 rows a block, dilation 2 3 2: 9x2x10 positions, 3 blocks an instance", {11, 10, 12, 2, 2},
       {3, 3, 2, 2, 2}, params({1, 2, 1}, {1, 1, 0, 0, 0, 0}, {2, 3, 2}), 64, 6, 0, 0},
  };
  return table;
}

// The second of two equal calls, so that only the pass's own launches and
// products remain: per block, forward, the window copy, one product and
// the copy into Y with the bias; backward, the window and dY copies, three
// products and the gather into dX. The whole-volume shape launches nothing.
TEST_F(GpuConv, LaunchesAndProductsPerBlock) {
  expect_launches_and_products_per_block(blocked_cases(), false, 5);
  std::mt19937 rng(5);
  const conv_problem whole = random_problem({5, 5, 5, 3, 4}, {5, 5, 5, 3, 2}, cube(1, 0), fill::reals, rng);
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "whole volume, backward" : "whole volume, forward");
    const work_done done = work_of_repeated_call(whole, backward);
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
    expect_blocks_give_the_definitions_results(c, false, rng);
    size5 one_map = c.f;
    one_map[4] = 1;
    const conv_problem reals = random_problem(c.x, one_map, c.params, fill::reals, rng);
    const conv_outputs one_block_dx = run_conv(reals, true, true);
    const scratch_budget budget(c.budget_rows * row_bytes(one_map));
    standin::reset();
    EXPECT_EQ(bits_of(run_conv(reals, true, true)[0]), bits_of(one_block_dx[0])) << "dX changed with the blocks";
  }
}

// dX of the GPU, bit for bit, against the plain gather in window order.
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
      {"dilation 2 3 1, stride 1 2 1: taps of up to 3 windows apart", {11, 10, 6, 2, 2}, {3, 3, 3, 2, 3},
       params({1, 2, 1}, {2, 1, 0, 3, 1, 1}, {2, 3, 1}), 0},
      {"one map, blocks of 32 rows split the instances", {9, 8, 7, 2, 2}, {3, 3, 3, 2, 1}, cube(1, 1), 40},
      {"one map, one row a block, stride 2", {7, 7, 5, 1, 2}, {3, 2, 3, 1, 1}, cube(2, 1), 1},
      {"one map, blocks of 32 rows, dilation 2 along dim 3", {8, 6, 9, 1, 2}, {2, 2, 3, 1, 1},
       params({1, 1, 1}, {1, 0, 2, 0, 2, 2}, {1, 1, 2}), 40},
      {"one map, 4 positions an instance: the host's blocks", {3, 4, 3, 2, 3}, {2, 3, 3, 2, 1},
       params({1, 1, 1}, {0, 0, 1, 0, 0, 0}), 0},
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
    const std::vector<float> zeros(count_of(p.x), 0.0f);
    const std::vector<std::uint32_t> want = bits_of(gather_in_window_order(p, p.dY, zeros, true));
    EXPECT_EQ(bits_of(dx), want);
    order_ever_mattered = order_ever_mattered || bits_of(gather_in_window_order(p, p.dY, zeros, false)) != want;
    // The host gathers each element of dX (its engine, or its blocks'
    // forward products of dY) in orders of its own, within the rounding.
    if (c.f[4] == 1) {
      const std::vector<float> host = run_conv(p, true, false)[0];
      EXPECT_TRUE(within_rounding(host, reference_backward(p).dX, false)) << "the host's dX";
    }
  }
  EXPECT_TRUE(order_ever_mattered) << "no case tells the window orders apart";
}

// A 96^3 volume of 16 maps with a 3x3x3 filter of 16 maps and pad 1: one
// whole instance's matrix would take P*K*4 = 1.5 GB, its blocks stay within
// the budget. The kernels and products are counted, not run.
TEST_F(GpuConv, LargestAllocationOfA96CubedLayerStaysWithinTheBudget) {
  const std::size_t n = 96;
  const std::uint64_t whole_matrix = std::uint64_t{n * n * n} * 27 * 16 * 4;
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    args_t in{gpu(standin::make_single({n, n, n, 16})), gpu(standin::make_single({3, 3, 3, 16, 16})),
              gpu(standin::make_single({1, 16}))};
    if (backward) in.push_back(gpu(standin::make_single({n, n, n, 16})));
    in.insert(in.end(), {str("pad"), num({1})});
    const dry_call call = dry_run(backward ? 3 : 1, in);
    EXPECT_LE(call.largest_allocation, torvane::kGpuScratchBytes);
    EXPECT_GE(call.largest_allocation, torvane::kGpuScratchBytes / 2) << "the blocks use too little of the budget";
    EXPECT_GT(whole_matrix, 10 * call.largest_allocation);
    // 884,736 rows in blocks of 74,720 (K + M + 1 = 449 floats a row, 32-row multiples).
    const int blocks = 12;
    EXPECT_EQ(call.products, (backward ? 3 : 1) * blocks);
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
