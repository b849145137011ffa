// The transposed convolution on gpuArrays, through torvane_convt's entry
// point, its kernels run by host execution and its products by the cuBLAS
// stand-in: every result against the host operator on the same inputs and
// against the definition, over strides, dilations, asymmetric pads and
// every choice of the output size; the whole-volume shape against the
// general GPU operator; launches and products per block; Y gathered in
// window order onto the bias, the same bits however the rows fall into
// blocks.
#include "conv/conv3d_blas_cpu.h"
#include "conv/gpu_limits.h"
#include "gpu_conv_cases.h"

namespace torvane_test {
namespace {

constexpr bool kTransposed = true;

// X [X1 X2 X3 M N], F [F1 F2 F3 C M]; Y [Y1 Y2 Y3 C N] with
// Yi = (Xi - 1)*si - pads + di*(Fi - 1) + 1 + ai.
const std::vector<shape_case>& shapes() {
  static const std::vector<shape_case> table = {
      {"stride 2, filter 2: up-sampling", {4, 3, 3, 3, 2}, {2, 2, 2, 2, 3}, cube(2, 0)},
      {"stride 2, filter 3, pad 1: overlapping windows", {4, 4, 3, 2, 2}, {3, 3, 3, 3, 2}, cube(2, 1)},
      {"strides 3 2 1, smallest Y: a = 0 0 0", {3, 4, 2, 2, 2}, {3, 2, 2, 3, 2},
       params({3, 2, 1}, {1, 0, 0, 1, 0, 0}, {1, 1, 1}, {8, 7, 3})},
      {"strides 3 2 1, a = 1 1 0", {3, 4, 2, 2, 2}, {3, 2, 2, 3, 2},
       params({3, 2, 1}, {1, 0, 0, 1, 0, 0}, {1, 1, 1}, {9, 8, 3})},
      {"strides 3 2 1, a = 2 0 0", {3, 4, 2, 2, 2}, {3, 2, 2, 3, 2},
       params({3, 2, 1}, {1, 0, 0, 1, 0, 0}, {1, 1, 1}, {10, 7, 3})},
      {"dilation 2, pad 2: Y of the size of X", {5, 4, 4, 2, 2}, {3, 3, 3, 3, 2}, cube(1, 2, 2)},
      {"dilation 1 2 3, strides 2 1 3, asymmetric pads, a = 1 0 2", {4, 5, 3, 2, 2}, {3, 2, 3, 2, 2},
       params({2, 1, 3}, {1, 0, 0, 1, 2, 1}, {1, 2, 3}, {9, 6, 12})},
      {"dilation 4 with stride 2: taps of every other window", {5, 3, 4, 1, 2}, {2, 3, 2, 2, 1},
       params({2, 2, 2}, {0, 1, 2, 0, 1, 1}, {4, 4, 3})},
      {"one position of X, padded: Y of one position", {1, 1, 1, 3, 2}, {3, 3, 3, 2, 3}, cube(1, 1)},
      {"pads that crop the outermost taps", {3, 3, 3, 1, 2}, {4, 4, 4, 2, 1}, params({1, 1, 1}, {3, 2, 3, 0, 1, 2})},
      {"3-D X, one map each way", {4, 3, 2, 1, 1}, {2, 3, 2, 1, 1}, cube(1, 0)},
      {"no instances", {3, 3, 3, 2, 0}, {2, 2, 2, 2, 2}, cube(2, 0)},
      {"no maps of X: Y is the bias", {3, 3, 2, 0, 2}, {2, 2, 2, 3, 0}, cube(2, 0)},
      {"maps of 2880 elements: the map sums in two launches", {6, 6, 5, 2, 2}, {2, 2, 2, 2, 2}, cube(2, 0)},
  };
  return table;
}

// X of one position, no pad, Y as large as one filter.
const std::vector<shape_case>& whole_volume_shapes() {
  static const std::vector<shape_case> table = {
      {"3x3x3 filter, 3 maps of X, 4 instances", {1, 1, 1, 3, 4}, {3, 3, 3, 2, 3}, cube(1, 0)},
      {"stride 2", {1, 1, 1, 3, 4}, {3, 3, 2, 2, 3}, cube(2, 0)},
      {"one instance: matrix-vector products", {1, 1, 1, 4, 1}, {2, 3, 2, 3, 4}, cube(1, 0)},
      {"1x1x1 filter: a plain product", {1, 1, 1, 6, 4}, {1, 1, 1, 3, 6}, cube(5, 0)},
      {"a dilation along a dimension of one tap", {1, 1, 1, 2, 3}, {3, 1, 2, 2, 2}, params({1, 1, 1}, {}, {1, 4, 1})},
      {"no instances", {1, 1, 1, 2, 0}, {2, 2, 2, 3, 2}, cube(1, 0)},
      {"maps of 1100 elements: the map sums in two launches", {1, 1, 1, 2, 1}, {10, 10, 11, 2, 2}, cube(1, 0)},
  };
  return table;
}

TEST_F(GpuConv, TransposedPassesAgreeWithTheHostAndTheDefinition) {
  expect_table_matches_host_and_reference(shapes(), kTransposed, 18);
}

// Without 'outsize' the backward call takes the size of Y from dY, any
// of the sizes in range.
TEST_F(GpuConv, TransposedBackwardTakesTheSizeOfYFromDy) {
  std::mt19937 rng(19);
  for (const std::array<std::size_t, 3>& outsize :
       {std::array<std::size_t, 3>{8, 7, 3}, {9, 8, 3}, {10, 7, 3}, {10, 8, 3}}) {
    SCOPED_TRACE("Y of " + std::to_string(outsize[0]) + "x" + std::to_string(outsize[1]));
    standin::reset();
    const conv_problem p = random_problem({3, 4, 2, 2, 2}, {3, 2, 2, 3, 2},
                                          params({3, 2, 1}, {1, 0, 0, 1, 0, 0}, {1, 1, 1}, outsize), fill::integers,
                                          rng, kTransposed);
    const ref_backward ref = reference_backward(p);
    args_t in = conv_args(p, true, true);
    in.resize(in.size() - 2);  // the call without its last option, outsize
    const mex_result r = call_mex(3, in);
    ASSERT_TRUE(succeeds(r));
    EXPECT_TRUE(within_rounding(contents<float>(r.outputs[0]), ref.dX, true)) << "dX";
    EXPECT_TRUE(within_rounding(contents<float>(r.outputs[1]), ref.dF, true)) << "dF";
    EXPECT_TRUE(within_rounding(contents<float>(r.outputs[2]), ref.dB, true)) << "dB";
  }
}

// --- The whole-volume shape.

TEST_F(GpuConv, FactoryChoosesTheWholeVolumeProductsForTheTransposedShapeOfOneFilter) {
  const std::vector<operator_choice> choices = {
      {"gpuArrays, X of one position, Y of one filter", {1, 1, 1, 3, 2}, {3, 3, 3, 2, 3}, cube(1, 0), true,
       typeid(conv3d_blas_gpu_fc)},
      {"gpuArrays, stride 2, outsize of one filter", {1, 1, 1, 3, 2}, {3, 3, 3, 2, 3},
       params({2, 2, 2}, {}, {1, 1, 1}, {3, 3, 3}), true, typeid(conv3d_blas_gpu_fc)},
      {"gpuArrays, stride 2, outsize one larger along dimension 3", {1, 1, 1, 3, 2}, {3, 3, 3, 2, 3},
       params({2, 2, 2}, {}, {1, 1, 1}, {3, 3, 4}), true, typeid(conv3d_blas_gpu)},
      {"gpuArrays, padded", {1, 1, 1, 3, 2}, {3, 3, 3, 2, 3}, params({1, 1, 1}, {0, 0, 1, 0, 0, 0}), true,
       typeid(conv3d_blas_gpu)},
      {"gpuArrays, dilated", {1, 1, 1, 3, 2}, {3, 3, 3, 2, 3}, params({1, 1, 1}, {}, {1, 2, 1}), true,
       typeid(conv3d_blas_gpu)},
      {"gpuArrays, X of two positions", {2, 1, 1, 3, 2}, {3, 3, 3, 2, 3}, cube(1, 0), true, typeid(conv3d_blas_gpu)},
      {"host arrays, X of one position", {1, 1, 1, 3, 2}, {3, 3, 3, 2, 3}, cube(1, 0), false,
       typeid(conv3d_blas_cpu)},
  };
  expect_factory_choices(choices, kTransposed, 2);
}

TEST_F(GpuConv, TransposedWholeVolumeProductsAgreeWithTheGeneralOperatorTheHostAndTheDefinition) {
  expect_whole_volume_matches_general_host_and_reference(whole_volume_shapes(), kTransposed, 45);
}

// --- Launches and products.

// P = X1*X2*X3 rows an instance; the budget in rows is rounded down to 32
// rows within an instance.
const std::vector<blocked_case>& blocked_cases() {
  static const std::vector<blocked_case> table = {
      {"4-D X: one instance, one block", {4, 4, 4, 3, 1}, {3, 3, 3, 2, 3}, cube(2, 1), 0, 1, 0, 0},
      {"three instances joined in one block", {5, 5, 5, 2, 3}, {2, 2, 2, 2, 2}, cube(2, 0), 0, 1, 0, 0},
      {"two instances a block: 2 + 1", {5, 5, 5, 2, 3}, {2, 2, 2, 2, 2}, cube(2, 0), 260, 2, 0, 0},
      {"40 rows a block: 32 rows, 4 blocks per instance of 125", {5, 5, 5, 2, 3}, {2, 2, 2, 2, 2}, cube(2, 0), 40,
       12, 0, 0},
      {"64 rows a block, dilation 2, pad 2: 6 blocks per instance of 384", {8, 8, 6, 2, 2}, {3, 3, 3, 2, 2},
       cube(1, 2, 2), 64, 12, 0, 0},
      {"one row a block, mixed strides, dilations and pads", {3, 2, 3, 2, 2}, {3, 3, 2, 2, 2},
       params({2, 1, 2}, {1, 0, 1, 1, 0, 0}, {2, 1, 3}), 1, 36, 0, 0},
      {"600 instances of 64 positions: 512 a block", {4, 4, 4, 1, 600}, {2, 2, 2, 1, 1}, cube(2, 0), 0, 2, 0, 0},
      {"one row a block of 2 floats, maps of 2304 elements: 3 partial sums a map", {12, 12, 8, 1, 2},
       {1, 1, 1, 1, 1}, cube(1, 0), 1, 2304, 0, 0},
  };
  return table;
}

TEST_F(GpuConv, TransposedLaunchesAndProductsPerBlock) {
  expect_launches_and_products_per_block(blocked_cases(), kTransposed, 6);
  // The whole-volume shape: the bias fill and one product forward; the
  // map sums and two products backward.
  std::mt19937 rng(6);
  for (const shape_case& s : whole_volume_shapes()) {
    const conv_problem p = random_problem(s.x, s.f, s.params, fill::reals, rng, kTransposed);
    for (bool backward : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (backward ? ", backward" : ", forward"));
      const work_done done = work_of_repeated_call(p, backward);
      EXPECT_EQ(done.launches + done.refused, backward ? map_sum_launches(p) : 1);
      EXPECT_EQ(done.products, backward ? 2 : 1);
    }
  }
}

// Y: the biases, then the windows of every row of X in increasing window
// order, bit for bit as the plain gather (one map of X, so that each entry
// of the block is a single product on any BLAS), on every blocking and
// every run, without atomics. The host gathers Y (its direct engine, or
// its blocks' forward products) in orders of its own, within the
// products' rounding. The
// other results are those of the definition on every blocking.
TEST_F(GpuConv, TransposedForwardGathersYInWindowOrderOntoTheBiasWhateverTheBlocks) {
  std::mt19937 rng(42);
  bool order_ever_mattered = false;
  for (const blocked_case& c : blocked_cases()) {
    SCOPED_TRACE(c.name);
    expect_blocks_give_the_definitions_results(c, kTransposed, rng);
    size5 x = c.x, f = c.f;
    x[3] = f[4] = 1;
    const conv_problem p = random_problem(x, f, c.params, fill::reals, rng, kTransposed);
    std::vector<float> biases(count_of(p.y()));
    for (std::size_t e = 0; e < biases.size(); ++e) biases[e] = p.B[e / positions_of(p.y()) % p.C()];
    const std::vector<std::uint32_t> want = bits_of(gather_in_window_order(p, p.X, biases, true));
    order_ever_mattered = order_ever_mattered || bits_of(gather_in_window_order(p, p.X, biases, false)) != want;
    const std::vector<float> host = run_conv(p, false, false)[0];
    EXPECT_TRUE(within_rounding(host, reference_forward(p), false)) << "the host's Y";
    const scratch_budget budget(c.budget_rows * row_bytes(f));
    for (int run = 1; run <= 2; ++run) {
      standin::reset();
      const long long atomics_before = hostexec::atomic_adds;
      EXPECT_EQ(bits_of(run_conv(p, false, true)[0]), want) << "run " << run;
      EXPECT_EQ(hostexec::atomic_adds, atomics_before) << "the forward pass made atomic additions";
    }
  }
  EXPECT_TRUE(order_ever_mattered) << "no case tells the window orders apart";
}

// A U-Net's up-sampling layer to 96^3 (X 48^3 x 32 x 2, F 2x2x2x16x32,
// stride 2): a block of one instance's 110,592 rows (K + M = 160 floats a
// row) within the budget, one block an instance. Counted, not run.
TEST_F(GpuConv, LargestAllocationOfATransposedLayerStaysWithinTheBudget) {
  const std::size_t n = 48;
  for (bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    args_t in{gpu(standin::make_single({n, n, n, 32, 2})), gpu(standin::make_single({2, 2, 2, 16, 32})),
              gpu(standin::make_single({1, 16}))};
    if (backward) in.push_back(gpu(standin::make_single({2 * n, 2 * n, 2 * n, 16, 2})));
    in.insert(in.end(), {str("stride"), num({2})});
    const dry_call call = dry_run(backward ? 3 : 1, in);
    EXPECT_EQ(call.largest_allocation, n * n * n * 160 * 4);
    EXPECT_LE(call.largest_allocation, torvane::kGpuScratchBytes);
    EXPECT_EQ(call.products, (backward ? 2 : 1) * 2);
  }
}

}  // namespace
}  // namespace torvane_test
