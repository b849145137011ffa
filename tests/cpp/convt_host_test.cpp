// torvane_convt on host arrays through its own entry point: the same bits
// at every thread count (strides, pads, dilations, every outsize choice,
// the fully-connected shape, NaN and ties), inputs left alone, a clean end
// wherever the host runs out of memory, and the parts of dX that no
// product writes (sizes past the fifth) zeroed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conv_kernel_cases.h"
#include "robustness.h"
#include "thread_invariance.h"

namespace torvane_test {
namespace {

using ConvtHost = HostTest;

struct convt_shape {
  const char* name;
  standin::dims_t x, f;  // X [X1 X2 X3 M N], F [F1 F2 F3 C M]
  std::vector<double> stride, pad, dilation, outsize;
};

const convt_shape kShapes[] = {
    {"2^3 filter, stride 2", {16, 15, 9, 6, 2}, {2, 2, 2, 5, 6}, {2}, {0}, {1}, {}},
    {"3^3 filter, pad 1, ragged blocks", {20, 18, 17, 7, 3}, {3, 3, 3, 5, 7}, {1}, {1}, {1}, {}},
    {"uneven stride, pad, dilation and outsize", {13, 11, 9, 4, 2}, {3, 2, 3, 6, 4}, {2, 3, 1},
     {1, 0, 2, 1, 0, 2}, {1, 2, 3}, {27, 32, 13}},
    {"many maps: small blocks", {12, 12, 12, 64, 2}, {3, 3, 3, 16, 64}, {1}, {1}, {2}, {}},
    {"one position, as large as the filter", {1, 1, 1, 64, 48}, {6, 6, 6, 16, 64}, {1}, {0}, {1}, {}},
};

args_t with_options(args_t in, const convt_shape& s) {
  for (const auto& [name, value] : {std::pair{"stride", s.stride}, {"pad", s.pad}, {"dilation", s.dilation}}) {
    in.push_back(str(name));
    in.push_back(num(value));
  }
  if (!s.outsize.empty()) {
    in.push_back(str("outsize"));
    in.push_back(num(s.outsize));
  }
  return in;
}

standin::dims_t y_dims(const convt_shape& s) {
  const mex_result r = call_mex(1, with_options({standin::make_single(s.x), standin::make_single(s.f),
                                                 standin::make_single({1, s.f[3]})},
                                                s));
  EXPECT_TRUE(succeeds(r));
  return standin::dims_of(r.outputs[0]);
}

args_t backward_args(const convt_shape& s, unsigned seed, const standin::dims_t& y) {
  return with_options({standin::make_single(s.x, awkward_values(numel(s.x), seed)),
                       standin::make_single(s.f, awkward_values(numel(s.f), seed + 1)),
                       standin::make_single({1, s.f[3]}, awkward_values(s.f[3], seed + 2)),
                       standin::make_single(y, awkward_values(numel(y), seed + 3))},
                      s);
}

args_t forward_of(const args_t& bwd) {
  args_t fwd = bwd;
  fwd.erase(fwd.begin() + 3);
  return fwd;
}

TEST_F(ConvtHost, ForwardAndBackwardGiveTheSameBitsAtEveryThreadCount) {
  for (const convt_shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const args_t bwd = backward_args(s, 31, y_dims(s));
    expect_same_bits_at_every_thread_count(1, forward_of(bwd));
    expect_same_bits_at_every_thread_count(3, bwd);
  }
}

TEST_F(ConvtHost, SucceedingCallsLeaveTheirInputsAloneAndEndCleanlyWhereTheHostFails) {
  const thread_env env(4);
  for (const convt_shape* s : {&kShapes[0], &kShapes[2], &kShapes[4]}) {
    SCOPED_TRACE(s->name);
    standin::reset();
    const standin::dims_t y = y_dims(*s);
    standin::reset();
    expect_outcome(1, forward_of(backward_args(*s, 3, y)), "");
    standin::reset();
    expect_outcome(3, backward_args(*s, 3, y), "");
    EXPECT_GT(expect_clean_end_at_every_host_failure("forward", 1, [&] { return forward_of(backward_args(*s, 3, y)); }),
              0);
    EXPECT_GT(expect_clean_end_at_every_host_failure("backward", 3, [&] { return backward_args(*s, 3, y); }), 0);
  }
}

// The products write dX's first instance block (the sizes of X's first
// five dimensions); what lies past it is reached by no window and must
// come out as zeros, not as whatever the fresh array held.
TEST_F(ConvtHost, GradientPastTheFifthSizeIsZeros) {
  struct shape {
    const char* name;
    standin::dims_t x, f, y;
  };
  const shape shapes[] = {
      {"windows", {3, 3, 3, 4, 2, 2}, {2, 2, 2, 3, 4}, {4, 4, 4, 3, 2}},
      {"fully connected", {1, 1, 1, 4, 2, 3}, {2, 2, 2, 3, 4}, {2, 2, 2, 3, 2}},
  };
  const auto ones = [](const standin::dims_t& d) { return standin::make_single(d, std::vector<float>(numel(d), 1.0f)); };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const mex_result bwd = call_mex(3, {ones(s.x), ones(s.f), ones({1, 3}), ones(s.y)});
    ASSERT_TRUE(succeeds(bwd));
    ASSERT_EQ(standin::dims_of(bwd.outputs[0]), s.x);
    expect_first_block_then_zeros(contents<float>(bwd.outputs[0]), s.x.back());
  }
}

// X without maps or instances, and F without taps: Y is the bias wherever
// it has elements, and the gradients are zeros of their sizes.
TEST_F(ConvtHost, NothingToSumLeavesTheBiasAndZeroGradients) {
  struct shape {
    const char* name;
    standin::dims_t x, f, y;
  };
  const shape shapes[] = {
      {"no input maps", {3, 3, 3, 0, 2}, {2, 2, 2, 3, 0}, {4, 4, 4, 3, 2}},
      {"an empty filter dimension", {3, 3, 3, 4, 2}, {2, 0, 2, 3, 4}, {4, 2, 4, 3, 2}},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const mxArray* b = standin::make_single({1, 3}, {1.5f, -2.0f, 4.0f});
    const mex_result fwd = call_mex(1, {standin::make_single(s.x), standin::make_single(s.f), b});
    ASSERT_TRUE(succeeds(fwd));
    ASSERT_EQ(standin::dims_of(fwd.outputs[0]), s.y);
    const std::vector<float> y = contents<float>(fwd.outputs[0]);
    const std::size_t V = s.y[0] * s.y[1] * s.y[2];
    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], contents<float>(b)[(i / V) % 3]) << "element " << i;
    standin::reset();
    const mex_result bwd = call_mex(3, {standin::make_single(s.x), standin::make_single(s.f),
                                        standin::make_single({1, 3}), standin::make_single(s.y, std::vector<float>(numel(s.y), 1.0f))});
    ASSERT_TRUE(succeeds(bwd));
    EXPECT_EQ(contents<float>(bwd.outputs[0]), std::vector<float>(numel(s.x), 0.0f));
    EXPECT_EQ(contents<float>(bwd.outputs[1]), std::vector<float>(numel(s.f), 0.0f));
    EXPECT_EQ(contents<float>(bwd.outputs[2]), std::vector<float>(3, static_cast<float>(V * s.y[4])));
  }
}

// Pads that the smallest Y cannot take (a = 0 leaves no output) but a
// larger one can: the forward pass needs 'outsize', the backward pass
// takes Y's size from dY.
TEST_F(ConvtHost, BackwardTakesASizeThatOnlyAnExtraPositionLeaves) {
  const auto call = [](int nlhs, std::vector<const mxArray*> in, std::vector<double> outsize) {
    for (const auto& [name, value] : {std::pair{"stride", std::vector<double>{3}}, {"pad", {1, 1, 0, 0, 0, 0}}}) {
      in.push_back(str(name));
      in.push_back(num(value));
    }
    if (!outsize.empty()) {
      in.push_back(str("outsize"));
      in.push_back(num(outsize));
    }
    return call_mex(nlhs, in);
  };
  const auto x = [] { return standin::make_single({1, 1, 1, 1, 1}, {2.0f}); };
  const auto f = [] { return standin::make_single({2, 1, 1, 1, 1}, {3.0f, 5.0f}); };
  const auto b = [] { return standin::make_single({1, 1}, {0.5f}); };
  EXPECT_TRUE(fails_with(call(1, {x(), f(), b()}, {}),
                         "The pads leave no output along dimension 1: (size(X,1)-1)*stride + "
                         "dilation*(size(F,1)-1) + 1 = 2 is not larger than the pads' sum 2."));
  // Y(0) gathers the tap f = 1 of position 0: 5 * 2 + 0.5.
  standin::reset();
  const mex_result fwd = call(1, {x(), f(), b()}, {1, 1, 1});
  ASSERT_TRUE(succeeds(fwd));
  EXPECT_EQ(contents<float>(fwd.outputs[0]), std::vector<float>{10.5f});
  standin::reset();
  const mex_result bwd = call(3, {x(), f(), b(), standin::make_single({1, 1, 1, 1, 1}, {4.0f})}, {});
  ASSERT_TRUE(succeeds(bwd));
  EXPECT_EQ(contents<float>(bwd.outputs[0]), std::vector<float>{20.0f});
  EXPECT_EQ(contents<float>(bwd.outputs[1]), (std::vector<float>{0.0f, 8.0f}));
  EXPECT_EQ(contents<float>(bwd.outputs[2]), std::vector<float>{4.0f});
  standin::reset();
  EXPECT_TRUE(fails_with(call(3, {x(), f(), b(), standin::make_single({3, 1, 1, 1, 1})}, {}),
                         "In bprop(): size(dzdY) is inconsistent with X and F."));
}

TEST_F(ConvtHost, EveryKernelMatchesTheDefinitionWithTheSameBitsAtEveryThreadCount) {
  expect_every_kernel_matches_the_definition(true);
}

}  // namespace
}  // namespace torvane_test
