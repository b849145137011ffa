// Host convolution at every thread count: the same bits as on one thread,
// forward and backward, over shapes of ragged last blocks, several
// instances, pads, strides, dilations, NaN, many input maps, windows too
// wide for the direct engine (Y over the subsampled X where the stride
// divides the dilation; every pass over the dilations' residues where they
// divide the outputs; dX gathered phase by phase, or scattered in chunks
// of input maps for a filter with NaN) and the fully-connected shape; the
// BLAS's thread setting the same before and after a call, on
// success and on error; a host that fails in the middle of a threaded
// pass: one report, nothing left behind, the next call works.
#include <gtest/gtest.h>

#include <cmath>

#include "conv_messages.h"
#include "conv_kernel_cases.h"
#include "robustness.h"
#include "thread_invariance.h"

namespace torvane_test {
namespace {

using ConvThreads = HostTest;

struct conv_shape {
  const char* name;
  standin::dims_t x, f;
  std::vector<double> stride, pad;
  std::vector<double> dilation = {1};
  // A filter without NaN or infinities, which the products gather dX with
  // (they scatter it for the others).
  bool finite_filter = false;
};

const conv_shape kShapes[] = {
    {"3^3 filter, pad 1, ragged last block", {20, 18, 17, 5, 3}, {3, 3, 3, 5, 7}, {1}, {1}},
    {"stride 2, pad 1", {31, 29, 27, 6, 2}, {3, 3, 3, 6, 4}, {2}, {1}},
    {"uneven filter, stride and pad", {26, 21, 30, 3, 4}, {3, 2, 4, 3, 5}, {2, 1, 3}, {1, 0, 2, 1, 0, 2}},
    {"many input maps: small blocks", {12, 12, 12, 64, 2}, {3, 3, 3, 64, 16}, {1}, {1}},
    {"filter as large as the volume", {8, 8, 8, 16, 64}, {8, 8, 8, 16, 64}, {1}, {0}},
    {"dilated filter, stride 2", {33, 30, 28, 4, 2}, {3, 3, 2, 4, 6}, {1, 2, 1}, {2, 2, 1, 3, 0, 2}, {2, 3, 2}},
    {"windows too wide for the engine: gathered dX", {14, 13, 12, 16, 2}, {3, 3, 3, 16, 6}, {1}, {8}, {8}, true},
    {"windows too wide for the engine, stride 2: dX gathered phase by phase", {14, 13, 12, 16, 2}, {3, 3, 3, 16, 6},
     {2, 3, 1}, {8}, {8, 7, 8}, true},
    {"windows too wide for the engine, stride 2 dividing the dilation: every pass over the subsampled X",
     {14, 13, 12, 16, 2}, {3, 3, 3, 16, 6}, {2, 1, 2}, {8}, {8}, true},
    {"windows too wide for the engine, NaN in the filter: Y over the subsampled X, dX scattered", {14, 13, 12, 16, 2},
     {3, 3, 3, 16, 6}, {2, 1, 1}, {8}, {8}},
    {"4 positions, NaN in the filter: scattered in chunks of 2 maps, the last of 1", {4, 3, 4, 5, 3}, {2, 2, 2, 5, 3},
     {2}, {0}},
    {"windows too wide for the engine, dilations dividing the outputs: every pass over the dilations' residues",
     {16, 16, 16, 16, 2}, {3, 3, 3, 16, 6}, {1}, {8, 8, 7, 9, 5, 11}, {8}, true},
    {"windows too wide for the engine, dilations dividing the outputs, NaN in the filter: Y over the residues, dX "
     "scattered",
     {16, 16, 16, 16, 2}, {3, 3, 3, 16, 6}, {1}, {8, 8, 7, 9, 5, 11}, {8}},
    {"windows too wide for the engine, dilated along dim 1 alone: the residues split along it", {32, 6, 6, 80, 2},
     {3, 5, 5, 80, 4}, {1}, {16, 16, 2, 2, 2, 2}, {16, 1, 1}, true},
};

args_t with_options(args_t in, const conv_shape& s) {
  in.push_back(str("stride"));
  in.push_back(num(s.stride));
  in.push_back(str("pad"));
  in.push_back(num(s.pad));
  in.push_back(str("dilation"));
  in.push_back(num(s.dilation));
  return in;
}

standin::dims_t y_dims(const conv_shape& s) {
  const mex_result r = call_mex(1, with_options({standin::make_single(s.x), standin::make_single(s.f),
                                                 standin::make_single({1, s.f[4]})},
                                                s));
  EXPECT_TRUE(succeeds(r));
  return standin::dims_of(r.outputs[0]);
}

args_t backward_args(const conv_shape& s, unsigned seed, const standin::dims_t& y) {
  std::vector<float> f = awkward_values(numel(s.f), seed + 1);
  if (s.finite_filter) {
    for (float& v : f) v = std::isfinite(v) ? v : 0.5f;
  }
  return with_options({standin::make_single(s.x, awkward_values(numel(s.x), seed)),
                       standin::make_single(s.f, f),
                       standin::make_single({1, s.f[4]}, awkward_values(s.f[4], seed + 2)),
                       standin::make_single(y, awkward_values(numel(y), seed + 3))},
                      s);
}

TEST_F(ConvThreads, ForwardAndBackwardGiveTheSameBitsAtEveryThreadCount) {
  for (const conv_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const args_t bwd = backward_args(s, 21, y_dims(s));
    args_t fwd = bwd;
    fwd.erase(fwd.begin() + 3);
    expect_same_bits_at_every_thread_count(1, fwd);
    expect_same_bits_at_every_thread_count(3, bwd);
  }
}

TEST_F(ConvThreads, TheBlasKeepsItsThreadSettingOnSuccessAndOnError) {
  const blas_setting blas;
  if (!blas.present()) GTEST_SKIP() << "the BLAS has no thread control";
  const int before = blas.get();
  const conv_shape& s = kShapes[0];
  const conv_shape& fc = kShapes[4];
  for (int setting : {1, 3, 6}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE("BLAS at " + std::to_string(setting) + ", " + std::to_string(threads) + " threads");
      blas.set(setting);
      const thread_env env(threads);
      standin::reset();
      for (const conv_shape* shape : {&s, &fc}) {
        const args_t bwd = backward_args(*shape, 5, y_dims(*shape));
        args_t fwd = bwd;
        fwd.erase(fwd.begin() + 3);
        EXPECT_TRUE(succeeds(call_mex(1, fwd)));
        EXPECT_EQ(blas.get(), setting);
        EXPECT_TRUE(succeeds(call_mex(3, bwd)));
        EXPECT_EQ(blas.get(), setting);
      }
      // Refused, and ended by the host in the middle of the pass (its
      // scratch cannot be had).
      const standin::dims_t y = y_dims(s);
      standin::reset();
      args_t bwd = backward_args(s, 5, y);
      EXPECT_TRUE(fails_with(call_mex(3, {bwd[0], bwd[1], bwd[2], standin::make_single({2, 2, 2, 7, 3})}),
                             conv_msg::kDySize));
      EXPECT_EQ(blas.get(), setting);
      standin::reset();
      bwd = backward_args(s, 5, y);
      standin::fail_allocation(1);
      EXPECT_TRUE(fails_with(call_mex(3, bwd), msg::kHostOutOfMemory));
      EXPECT_EQ(blas.get(), setting);
    }
  }
  blas.set(before);
}

TEST_F(ConvThreads, AHostFailureInAThreadedPassEndsItCleanly) {
  const thread_env env(4);
  for (const conv_shape* shape : {&kShapes[0], &kShapes[3]}) {
    SCOPED_TRACE(shape->name);
    standin::reset();
    const standin::dims_t y = y_dims(*shape);
    EXPECT_GT(expect_clean_end_at_every_host_failure("forward", 1, [&] {
                args_t b = backward_args(*shape, 7, y);
                b.erase(b.begin() + 3);
                return b;
              }),
              0);
    EXPECT_GT(expect_clean_end_at_every_host_failure("backward", 3, [&] { return backward_args(*shape, 7, y); }), 0);
    // And the next call works, with nothing left over.
    standin::reset();
    expect_same_bits_at_every_thread_count(3, backward_args(*shape, 8, y));
  }
}

TEST_F(ConvThreads, EveryKernelMatchesTheDefinitionWithTheSameBitsAtEveryThreadCount) {
  expect_every_kernel_matches_the_definition(false);
}

}  // namespace
}  // namespace torvane_test
