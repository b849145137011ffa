// Inputs that the pooling arithmetic cannot serve: zero strides, foreign
// index arrays, and sizes or parameters past the 32-bit range of the
// passes. Each is refused or skipped, never wrapped into something that
// passes.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "messages.h"
#include "pool_checks.h"

namespace torvane_test {
namespace {

using Guards = HostTest;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTwo31 = std::ldexp(1.0, 31);
const double kTwo32 = std::ldexp(1.0, 32);

const mxArray* single_4x4x4() { return standin::make_single({4, 4, 4}); }
// The gradient and index of a single window that chose X(1).
args_t unit_dy_and_ind() { return {standin::make_single({1, 1, 1}, {1.0f}), standin::make_int32({1, 1, 1}, {1})}; }

TEST_F(Guards, ZeroStrideIsRefusedInBothForms) {
  struct call {
    const char* name;
    int nlhs;
    std::function<args_t()> args;
  };
  const call calls[] = {
      {"forward, stride 0.5", 2, [] { return args_t{single_4x4x4(), str("stride"), num({0.5})}; }},
      {"forward, stride [1 0 1]", 2, [] { return args_t{single_4x4x4(), str("stride"), num({1, 0, 1})}; }},
      {"backward, stride 0", 1, [] {
         args_t in = unit_dy_and_ind();
         in.insert(in.end(), {num({4, 4, 4}), str("stride"), num({0})});
         return in;
       }},
  };
  for (const call& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    EXPECT_TRUE(fails_with(call_mex(c.nlhs, c.args()), msg::kZeroStride));
  }
}

TEST_F(Guards, IndMustHaveOneElementPerGradient) {
  for (bool on_gpu : {false, true}) {
    for (std::size_t ind_count : {std::size_t{7}, std::size_t{9}, std::size_t{0}}) {
      SCOPED_TRACE(std::to_string(ind_count) + " indices for 8 gradients" + (on_gpu ? " on the GPU" : ""));
      standin::reset();
      const mxArray* dy = standin::make_single({2, 2, 2});
      const mxArray* ind = standin::make_int32({1, ind_count}, std::vector<std::int32_t>(ind_count, 1));
      const args_t in = on_gpu ? args_t{gpu(dy), gpu(ind), num({4, 4, 4})} : args_t{dy, ind, num({4, 4, 4})};
      EXPECT_TRUE(fails_with(call_mex(1, in), msg::kIndCount));
    }
  }
}

TEST_F(Guards, IndicesOutsideDxAreSkipped) {
  // dX from szX has 8 elements; every other index names none of them.
  const std::vector<std::int32_t> ind = {-42, 0, 9, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max(), 1, 8, 3, -1, 1000000};
  const std::vector<float> dy = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
  const sizes5_t y_sizes = {10, 1, 1, 1, 1};
  for (bool on_gpu : {false, true}) {
    SCOPED_TRACE(on_gpu ? "gpuArrays" : "host arrays");
    standin::reset();
    EXPECT_TRUE(matches_backward(run_backward(y_sizes, dy, ind, {2, 2, 2, 1, 1}, pool_params{}, on_gpu),
                                 {2, 2, 2, 1, 1}, dy, ind));
  }
}

TEST_F(Guards, OversizedSizeArgumentCreatesNoArray) {
  const std::vector<std::vector<double>> sizes = {
      {1e10, 1, 1},
      {kNaN, 1, 1},
      {-1, 1, 1},
      {kTwo31, 1, 1},
      {65536, 32768, 1},          // exactly 2^31 elements
      {kTwo32, kTwo32, 1},        // 2^64 elements: wraps to 0 in naive arithmetic
      {4, 4, 4, kTwo32, kTwo32},  // likewise, in the trailing dimensions
      {1, 1, std::numeric_limits<double>::infinity()},
  };
  for (const std::vector<double>& szX : sizes) {
    SCOPED_TRACE(testing::PrintToString(szX));
    standin::reset();
    args_t in = unit_dy_and_ind();
    in.push_back(num(szX));
    const int arrays_before = standin::live_arrays();
    EXPECT_TRUE(fails_with(call_mex(1, in), msg::kArrayTooLarge));
    EXPECT_EQ(standin::live_arrays(), arrays_before);
  }
}

TEST_F(Guards, InferredDxPastTheRangeIsRefused) {
  args_t in = unit_dy_and_ind();
  in.push_back(str("pool"));
  in.push_back(num({kTwo31}));
  const int arrays_before = standin::live_arrays();
  EXPECT_TRUE(fails_with(call_mex(1, in), msg::kArrayTooLarge));
  EXPECT_EQ(standin::live_arrays(), arrays_before);
}

struct parameter_case {
  const char* name;
  std::vector<double> pool;
  std::vector<double> stride;
  std::vector<double> pad;
  const char* message;
};

TEST_F(Guards, HugePoolPadAndStrideNeverWrapIntoAPass) {
  const parameter_case cases[] = {
      // Each pad alone reaches the pool...
      {"pad -1", {2}, {2}, {-1}, msg::kPoolPad},
      {"pad NaN", {2}, {2}, {kNaN}, msg::kPoolPad},
      {"pool NaN, pad NaN", {kNaN}, {2}, {kNaN}, msg::kPoolPad},
      // ...and so do sums that wrap to a small number in naive arithmetic.
      {"pad 2^63 twice", {2}, {2}, {kNaN, kNaN, 0, 0, 0, 0}, msg::kPoolPad},
      {"pad -1 and 1", {2}, {2}, {-1, 1, 0, 0, 0, 0}, msg::kPoolPad},
      {"pad 1 and -1", {2}, {2}, {1, -1, 0, 0, 0, 0}, msg::kPoolPad},
      // Pool and pad that pass the pool/pad check but not the range of the
      // passes; the other two dimensions keep windows that fit.
      {"pool -1, pad -2", {-1, 2, 2}, {2}, {-2, 0, 0, 0, 0, 0}, msg::kParameterRange},
      {"pool 2^40, pad 2^40 - 1", {std::ldexp(1.0, 40), 2, 2}, {2}, {std::ldexp(1.0, 40) - 1, 0, 0, 0, 0, 0},
       msg::kParameterRange},
      {"pool 2^31, pad 2^31 - 1", {kTwo31, 2, 2}, {2}, {kTwo31 - 1, 0, 0, 0, 0, 0}, msg::kParameterRange},
      {"stride 1e10", {2}, {1e10}, {0}, msg::kParameterRange},
      {"stride -1", {2}, {-1}, {0}, msg::kParameterRange},
      {"stride NaN", {2}, {kNaN}, {0}, msg::kParameterRange},
      // A huge pool without padding cannot fit the 4x4x4 X.
      {"pool NaN", {kNaN}, {2}, {0}, msg::kWindowTooLarge},
      {"pool -1", {-1}, {2}, {0}, msg::kWindowTooLarge},
  };
  for (const parameter_case& c : cases) {
    for (bool on_gpu : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (on_gpu ? " on the GPU" : " on the host"));
      standin::reset();
      const mxArray* x = single_4x4x4();
      const args_t in = {on_gpu ? gpu(x) : x, str("pool"), num(c.pool), str("stride"), num(c.stride),
                         str("pad"),          num(c.pad)};
      const int arrays_before = standin::live_arrays();
      EXPECT_TRUE(fails_with(call_mex(2, in), c.message));
      EXPECT_EQ(standin::live_arrays(), arrays_before);  // refused before Y was made
    }
  }
}

}  // namespace
}  // namespace torvane_test
