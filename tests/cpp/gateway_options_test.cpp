// The option/value pairs and the backward form's size argument.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/factory_mp3d.h"
#include "mex_call.h"
#include "messages.h"

namespace torvane_test {
namespace {

using Options = HostTest;
using u64 = std::uint64_t;

// Checks how option/value pairs and the backward form's size argument turn into pooling
// parameters, output sizes or error messages. Accepted options are read directly from the
// operation the factory creates, while refused ones go through call_mex so that the message ending
// the call can be compared. The size argument is tested on backward calls with zero gradients,
// where only the size, device and zero content of dX matter. Case tables hold functions that build
// their arrays, because each loop resets the host state before it creates any input.
struct parameters {
  std::array<u64, 3> pool;
  std::array<u64, 3> stride;
  std::array<u64, 6> pad;
};

// What the factory makes of a forward call on an 8x8x8 X with these options.
parameters parsed(const args_t& options) {
  args_t in = {standin::make_single({8, 8, 8})};
  in.insert(in.end(), options.begin(), options.end());
  factory_mp3d_homebrew factory;
  // Two outputs and an X select the forward form. The output array pointer can be null because the
  // operation is only created here and its parameters read. The unique_ptr owns the operation, so
  // the values are copied out before it is destroyed on return.
  const std::unique_ptr<maxpool3d> op(factory.parse_and_create(2, nullptr, static_cast<int>(in.size()), in.data()));
  parameters p;
  std::copy(std::begin(op->pool), std::end(op->pool), p.pool.begin());
  std::copy(std::begin(op->stride), std::end(op->stride), p.stride.begin());
  std::copy(std::begin(op->pad), std::end(op->pad), p.pad.begin());
  return p;
}

// An n x 1 array, in contrast to the rows used elsewhere, to show that orientation does not
// matter.
const mxArray* column(const std::vector<double>& v) { return standin::make_double({v.size(), 1}, v); }
const mxArray* int32_row(const std::vector<std::int32_t>& v) { return standin::make_int32({1, v.size()}, v); }

struct accepted_case {
  const char* name;
  std::function<args_t()> options;
  parameters expected;
};

TEST_F(Options, AcceptedValuesLandInThePoolingParameters) {
  const std::array<u64, 6> no_pad = {0, 0, 0, 0, 0, 0};
  // Parameters not named keep their defaults of window 2, stride 2 and no padding, and a repeated
  // option takes its last value. Padding comes as consecutive pairs, one per dimension: [1 0 0 1 1
  // 0] sums to 1, 1 and 1, each below the window of 2. Read as three leading and three trailing
  // values it would give 1 + 1 = 2 in the first dimension and be refused.
  const accepted_case cases[] = {
      {"none", [] { return args_t{}; }, {{2, 2, 2}, {2, 2, 2}, no_pad}},
      {"pool 3", [] { return args_t{str("pool"), num({3})}; }, {{3, 3, 3}, {2, 2, 2}, no_pad}},
      {"pool [2 3 4]", [] { return args_t{str("pool"), num({2, 3, 4})}; }, {{2, 3, 4}, {2, 2, 2}, no_pad}},
      {"pool [2;3;4]", [] { return args_t{str("pool"), column({2, 3, 4})}; }, {{2, 3, 4}, {2, 2, 2}, no_pad}},
      {"pool 2.9", [] { return args_t{str("pool"), num({2.9})}; }, {{2, 2, 2}, {2, 2, 2}, no_pad}},
      {"stride [1 2 3]", [] { return args_t{str("stride"), num({1, 2, 3})}; }, {{2, 2, 2}, {1, 2, 3}, no_pad}},
      {"stride 1 then 3", [] { return args_t{str("stride"), num({1}), str("stride"), num({3})}; },
       {{2, 2, 2}, {3, 3, 3}, no_pad}},
      {"pad 1, pool 3", [] { return args_t{str("pad"), num({1}), str("pool"), num({3})}; },
       {{3, 3, 3}, {2, 2, 2}, {1, 1, 1, 1, 1, 1}}},
      {"pad [1 0 0 1 1 0]", [] { return args_t{str("pad"), num({1, 0, 0, 1, 1, 0})}; },
       {{2, 2, 2}, {2, 2, 2}, {1, 0, 0, 1, 1, 0}}},
      // A 2x3 value is read in column-major order.
      {"pad [1 0 1; 0 1 0]", [] { return args_t{str("pad"), standin::make_double({2, 3}, {1, 0, 0, 1, 1, 0})}; },
       {{2, 2, 2}, {2, 2, 2}, {1, 0, 0, 1, 1, 0}}},
  };
  for (const accepted_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    const parameters p = parsed(c.options());
    EXPECT_EQ(p.pool, c.expected.pool);
    EXPECT_EQ(p.stride, c.expected.stride);
    EXPECT_EQ(p.pad, c.expected.pad);
  }
}

// Also used for the size argument, where options returns szX and whatever follows it.
struct refused_case {
  const char* name;
  std::function<args_t()> options;
  const char* message;
};

TEST_F(Options, RefusedValuesEndTheCallWithTheirMessage) {
  // A window must be larger than the sum of its two paddings. Padding 1 on both sides gives 2,
  // which fits a window of 3 but not the default 2, and in [1 0 0 1 1 1] only the last pair
  // reaches 2. A window of 0.5 truncates to 0 and fails even without padding. In "pool 3, pad 1,
  // pool 2" the values would pass when the padding is read, yet the final window of 2 does not.
  const refused_case cases[] = {
      {"pool [2 3]", [] { return args_t{str("pool"), num({2, 3})}; }, msg::kPoolLength},
      {"pool []", [] { return args_t{str("pool"), num(std::vector<double>{})}; }, msg::kPoolLength},
      {"stride [1 2]", [] { return args_t{str("stride"), num({1, 2})}; }, msg::kStrideLength},
      {"pad [1 1 1]", [] { return args_t{str("pad"), num({1, 1, 1})}; }, msg::kPadLength},
      {"pool int32(3)", [] { return args_t{str("pool"), int32_row({3})}; }, msg::kNotDouble},
      // The class is tested before the length.
      {"pool int32([2 3])", [] { return args_t{str("pool"), int32_row({2, 3})}; }, msg::kNotDouble},
      {"stride int32(1)", [] { return args_t{str("stride"), int32_row({1})}; }, msg::kNotDouble},
      {"pad 'a'", [] { return args_t{str("pad"), str("a")}; }, msg::kNotDouble},
      // Below 1 gives 0, and no padding sum is below 0.
      {"pool 0", [] { return args_t{str("pool"), num({0})}; }, msg::kPoolPad},
      {"pool 0.5", [] { return args_t{str("pool"), num({0.5})}; }, msg::kPoolPad},
      {"pad 1, default pool", [] { return args_t{str("pad"), num({1})}; }, msg::kPoolPad},
      {"pad [1 0 0 1 1 1]", [] { return args_t{str("pad"), num({1, 0, 0, 1, 1, 1})}; }, msg::kPoolPad},
      // The pool/pad check runs after all pairs, on their final values.
      {"pool 3, pad 1, pool 2", [] { return args_t{str("pool"), num({3}), str("pad"), num({1}), str("pool"), num({2})}; },
       msg::kPoolPad},
      {"'Pool'", [] { return args_t{str("Pool"), num({3})}; }, msg::kUnrecognisedOption},
      {"numeric name", [] { return args_t{num({3}), num({3})}; }, msg::kUnrecognisedOption},
      {"'pool' without value", [] { return args_t{str("pool")}; }, msg::kImbalanced},
      {"three inputs after X", [] { return args_t{str("pool"), num({3}), str("stride")}; }, msg::kImbalanced},
      // A failing pair ends the call whatever follows.
      {"bad pool before bad name", [] { return args_t{str("pool"), num({2, 3}), str("Bogus"), num({1})}; },
       msg::kPoolLength},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    args_t in = {standin::make_single({8, 8, 8})};
    // Called after the reset, and kept in a local because begin and end must come from the same
    // vector.
    const args_t options = c.options();
    in.insert(in.end(), options.begin(), options.end());
    EXPECT_TRUE(fails_with(call_mex(2, in), c.message));
  }
}

// dY and ind of a 2x2x2 output with zero gradients and in-range indices.
args_t zero_dy_and_ind(bool on_gpu) {
  const mxArray* dy = standin::make_single({2, 2, 2});
  // The indices stop at 8, well inside the smallest dX requested below, 5 x 4 x 3 x 2 = 120 or 4 x
  // 4 x 4 = 64 elements.
  const mxArray* ind = standin::make_int32({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  return on_gpu ? args_t{gpu(dy), gpu(ind)} : args_t{dy, ind};
}

TEST_F(Options, SizeArgumentGivesAZeroDxOfThatSizeOnTheDeviceOfDy) {
  struct size_case {
    // Kept as doubles so that a fractional size can be given; 4.7 truncates to 4 like the option
    // values do.
    std::vector<double> szX;
    standin::dims_t dims;
  };
  // Three to five sizes are accepted, and dimensions left out count as 1. dY stays 2x2x2
  // throughout, since the expected size of dX comes from szX alone.
  const size_case cases[] = {
      {{4, 4, 4}, {4, 4, 4}},
      {{4, 4, 4, 2, 3}, {4, 4, 4, 2, 3}},
      {{5, 4, 3, 2}, {5, 4, 3, 2}},
      {{4.7, 4, 4}, {4, 4, 4}},
  };
  for (const size_case& c : cases) {
    for (bool on_gpu : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c.szX) + (on_gpu ? " on the GPU" : " on the host"));
      standin::reset();
      args_t in = zero_dy_and_ind(on_gpu);
      in.push_back(num(c.szX));
      const mex_result r = call_mex(1, in);
      ASSERT_TRUE(succeeds(r));
      const mxArray* dx = r.outputs[0];
      EXPECT_EQ(standin::is_gpu(dx), on_gpu);
      EXPECT_EQ(standin::dims_of(dx), c.dims);
      const std::vector<float> values = contents<float>(dx);
      // The expected vector takes its length from the result itself, so this line tests only for
      // zeros; the element count is covered by the comparison of dimensions above.
      EXPECT_EQ(values, std::vector<float>(values.size(), 0.0f));
    }
  }
}

TEST_F(Options, SizeArgumentIsAColumnAsWellAsARow) {
  args_t in = zero_dy_and_ind(false);
  in.push_back(column({4, 4, 4}));
  const mex_result r = call_mex(1, in);
  ASSERT_TRUE(succeeds(r));
  EXPECT_EQ(standin::dims_of(r.outputs[0]), (standin::dims_t{4, 4, 4}));
}

TEST_F(Options, RefusedSizeArguments) {
  // Two and six elements lie just outside the accepted lengths of three to five. In the last case
  // the size argument is valid, so the options start after it and 'pool' is left without a value.
  const refused_case cases[] = {
      {"[4 4]", [] { return args_t{num({4, 4})}; }, msg::kBadSizeArgument},
      {"six elements", [] { return args_t{num({4, 4, 4, 1, 1, 1})}; }, msg::kBadSizeArgument},
      {"int32([4 4 4])", [] { return args_t{int32_row({4, 4, 4})}; }, msg::kNotDouble},
      {"options after szX", [] { return args_t{num({4, 4, 4}), str("pool")}; }, msg::kImbalanced},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::reset();
    args_t in = zero_dy_and_ind(false);
    const args_t rest = c.options();
    in.insert(in.end(), rest.begin(), rest.end());
    EXPECT_TRUE(fails_with(call_mex(1, in), c.message));
    // A numeric third input counts as a size argument even when it is then refused, so none of
    // these calls falls back to the deprecated form with its warning.
    EXPECT_TRUE(standin::warnings().empty());
  }
}

}  // namespace
}  // namespace torvane_test
