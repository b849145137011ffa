// torvane_conv through its entry point on the stand-in host: every refusal
// with its exact text and nothing left behind, a small case worked out by
// hand in both directions, and host failures while a pass creates its
// outputs.
#include <functional>
#include <string>
#include <vector>

#include "conv_messages.h"
#include "messages.h"
#include "mex_call.h"

namespace torvane_test {
namespace {

using ConvGateway = HostTest;
namespace m = conv_msg;

const mxArray* single(const standin::dims_t& dims) { return standin::make_single(dims); }
// The default shapes fit together: 4 x 4 x 4 positions, 2 maps and 3 instances, under five 3 x 3 x
// 3 filters of 2 maps, give 4 - 3 + 1 = 2 positions per dimension, 5 maps and 3 instances, which
// is dy222. A row below can thus spoil one argument and leave the rest valid.
const mxArray* x444() { return single({4, 4, 4, 2, 3}); }
const mxArray* f333() { return single({3, 3, 3, 2, 5}); }
const mxArray* b5() { return single({1, 5}); }
const mxArray* dy222() { return single({2, 2, 2, 5, 3}); }

// head is taken by value, so appending the options leaves the caller's own list as it was.
args_t with(args_t head, const args_t& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}


// The rows also pin which message a pass uses: a backward call with B on the other device expects
// the forward device text, and only a misplaced dY expects the backward one. Likewise a stride of
// 0.5 expects the zero-stride text, while a negative pad or an infinite stride expects the range
// text.
TEST_F(ConvGateway, RefusesWithTheExactTextAndLeavesNothingBehind) {
  // Arguments are held as functions, not arrays, so that each row's arrays are created after the
  // reset in the loop below and not while the table is built.
  const failing_call calls[] = {
      {"statement call", 0, [] { return args_t{x444(), f333(), b5()}; }, m::kForm},
      {"two outputs", 2, [] { return args_t{x444(), f333(), b5()}; }, m::kForm},
      {"forward, two inputs", 1, [] { return args_t{x444(), f333()}; }, m::kFewForward},
      {"backward, three inputs", 3, [] { return args_t{x444(), f333(), b5()}; }, m::kFewBackward},
      {"forward, double F", 1,
       [] { return args_t{x444(), standin::make_numeric(mxDOUBLE_CLASS, {3, 3, 3, 2, 5}), b5()}; }, m::kClassForward},
      {"backward, int32 dY", 3,
       [] { return args_t{x444(), f333(), b5(), standin::make_int32({2, 2, 2, 5, 3})}; }, m::kClassBackward},
      {"forward, F on the GPU", 1, [] { return args_t{x444(), gpu(f333()), b5()}; }, m::kDevForward},
      {"backward, B on the GPU", 3, [] { return args_t{x444(), f333(), gpu(b5()), dy222()}; }, m::kDevForward},
      {"backward, dY on the GPU", 3, [] { return args_t{x444(), f333(), b5(), gpu(dy222())}; }, m::kDevBackward},
      {"lone option name", 1, [] { return args_t{x444(), f333(), b5(), str("stride")}; }, m::kImbalanced},
      {"pool is no option", 1, [] { return with({x444(), f333(), b5()}, {str("pool"), num({2})}); },
       m::kUnrecognisedOption},
      {"name in other case", 1, [] { return with({x444(), f333(), b5()}, {str("Stride"), num({2})}); },
       m::kUnrecognisedOption},
      {"stride of two", 1, [] { return with({x444(), f333(), b5()}, {str("stride"), num({1, 2})}); },
       m::kStrideLength},
      {"pad of three", 3, [] { return with({x444(), f333(), b5(), dy222()}, {str("pad"), num({1, 2, 3})}); },
       m::kPadLength},
      {"int32 stride", 1,
       [] { return with({x444(), f333(), b5()}, {str("stride"), standin::make_int32({1, 1}, {2})}); }, m::kNotDouble},
      {"stride below one", 1, [] { return with({x444(), f333(), b5()}, {str("stride"), num({1, 0.5, 1})}); },
       m::kZeroStride},
      {"forward, maps differ", 1, [] { return args_t{x444(), single({3, 3, 3, 1, 5}), b5()}; }, m::kMaps},
      {"backward, maps differ", 3, [] { return args_t{x444(), single({3, 3, 3, 1, 5}), b5(), dy222()}; }, m::kMaps},
      {"forward, bias count", 1, [] { return args_t{x444(), f333(), single({1, 4})}; }, m::kBias},
      {"backward, bias count", 3, [] { return args_t{x444(), f333(), single({1, 6}), dy222()}; }, m::kBias},
      {"forward, two bias rows", 1, [] { return args_t{x444(), f333(), single({2, 5})}; }, m::kBiasRow},
      {"backward, two bias rows", 3, [] { return args_t{x444(), f333(), single({2, 5}), dy222()}; }, m::kBiasRow},
      {"forward, filter too large", 1, [] { return args_t{single({2, 4, 4, 2, 3}), f333(), b5()}; }, m::kFilterSize},
      // Without its own filter check the backward size (2 + 0 - 3) would wrap.
      {"backward, filter too large", 3,
       [] { return args_t{single({2, 4, 4, 2, 3}), f333(), b5(), single({1, 2, 2, 5, 3})}; }, m::kFilterSize},
      {"backward, dY of other instances", 3, [] { return args_t{x444(), f333(), b5(), single({2, 2, 2, 5, 2})}; },
       m::kDySize},
      {"backward, dY with a sixth size", 3,
       [] { return args_t{x444(), f333(), b5(), single({2, 2, 2, 5, 3, 2})}; }, m::kDySize},
      {"negative pad", 1, [] { return with({x444(), f333(), b5()}, {str("pad"), num({-1})}); }, m::kParameterRange},
      {"infinite stride", 3, [] { return with({x444(), f333(), b5(), dy222()}, {str("stride"), num({1.0 / 0.0})}); },
       m::kParameterRange},
  };
  for (const failing_call& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    EXPECT_TRUE(fails_with(call_mex(c.nlhs, c.args()), c.message));
  }
}

// X = [1 2 3] along dimension 1, F = [1 10 100], one pad on both sides:
// the windows are (0 1 2), (1 2 3), (2 3 0).
TEST_F(ConvGateway, PaddedLineWorkedOutByHand) {
  const mxArray* X = standin::make_single({3, 1}, {1, 2, 3});
  // Powers of ten give each filter element its own decimal place, so a flipped filter would show:
  // the first window would give 0 * 100 + 1 * 10 + 2 * 1 = 12 instead of 210.
  const mxArray* F = standin::make_single({3, 1}, {1, 10, 100});
  const mxArray* B = standin::make_single({1, 1}, {0.5f});
  // The first two values pad the two ends of dimension 1, so Y has 3 + 1 + 1 - 3 + 1 = 3 elements.
  const mxArray* pad = num({1, 1, 0, 0, 0, 0});
  const mex_result fwd = call_mex(1, {X, F, B, str("pad"), pad});
  ASSERT_TRUE(succeeds(fwd));
  EXPECT_EQ(standin::dims_of(fwd.outputs[0]), (standin::dims_t{3, 1}));
  // First window: 0 * 1 + 1 * 10 + 2 * 100 = 210; second: 1 + 20 + 300 = 321; third: 2 + 30 + 0 =
  // 32. The bias adds 0.5 to each.
  EXPECT_EQ(standin::values<float>(fwd.outputs[0]), (std::vector<float>{210.5f, 321.5f, 32.5f}));

  // With dY all ones, each derivative is a plain sum over the three windows.
  const mxArray* dY = standin::make_single({3, 1}, {1, 1, 1});
  const mex_result bwd = call_mex(3, {X, F, B, dY, str("pad"), pad});
  ASSERT_TRUE(succeeds(bwd));
  // Each X element collects the filter elements that touch it: the first 10 + 1, the second 100 +
  // 10 + 1, the third 100 + 10. What falls on the padding is dropped.
  EXPECT_EQ(standin::values<float>(bwd.outputs[0]), (std::vector<float>{11, 111, 110}));  // dX
  // Each filter element collects the inputs it meets: 0 + 1 + 2, 1 + 2 + 3 and 2 + 3 + 0.
  EXPECT_EQ(standin::values<float>(bwd.outputs[1]), (std::vector<float>{3, 6, 5}));       // dF
  // The bias reaches all three outputs, so its derivative is the sum of dY.
  EXPECT_EQ(standin::values<float>(bwd.outputs[2]), (std::vector<float>{3}));             // dB
}

// The host's out-of-memory error at each array a pass creates: it reaches
// the caller as the host raised it, once, and the pass's scratch and
// handles are gone.
TEST_F(ConvGateway, HostFailureWhileCreatingOutputsLeavesNothingBehind) {
  struct pass {
    const char* name;
    int nlhs;
    int creations;
  };
  // A forward pass creates Y alone, a backward pass dX, dF and dB, so the inner loop fails each
  // output in turn, including those that come after others already exist.
  const pass passes[] = {{"forward", 1, 1}, {"backward", 3, 3}};
  for (const pass& p : passes) {
    for (int n = 1; n <= p.creations; ++n) {
      SCOPED_TRACE(std::string(p.name) + ", creation " + std::to_string(n));
      standin::reset();
      args_t in{x444(), f333(), b5()};
      // The pad of one on both sides of dimension 2 makes that size 4 + 2 - 3 + 1 = 4, so dy222
      // would not fit here.
      if (p.nlhs == 3) in.push_back(single({2, 4, 2, 5, 3}));
      standin::fail_array_creation(n);
      const mex_result r = call_mex(p.nlhs, with(in, {str("pad"), num({0, 0, 1, 1, 0, 0})}));
      standin::fail_array_creation(0);
      EXPECT_TRUE(r.failed);
      EXPECT_EQ(r.error, msg::kHostOutOfMemory);
      EXPECT_TRUE(slots_untouched(r));
      EXPECT_EQ(standin::live_allocations(), 0);
      EXPECT_EQ(standin::live_gpu_handles(), 0);
    }
  }
}

}  // namespace
}  // namespace torvane_test
