// torvane_conv given every class and storage in every position, X and F
// holding fewer elements than their first five sizes describe, and a host
// that runs out of memory at any of its calls: a result or one ordinary
// error, the inputs unchanged, nothing left behind.
#include <string>
#include <vector>

#include "conv_messages.h"
#include "robustness.h"

namespace torvane_test {
namespace {

using ConvRobustness = HostTest;
namespace m = conv_msg;

const standin::dims_t kX = {4, 4, 4, 2, 3};
const standin::dims_t kF = {3, 3, 3, 2, 5};
const standin::dims_t kB = {1, 5};
const standin::dims_t kY = {2, 2, 2, 5, 3};

const mxArray* single(const standin::dims_t& dims) { return standin::make_single(dims); }

// The four data inputs on the host, with the one at position p of this kind.
args_t with_kind_at(std::size_t p, const input_kind& k, std::size_t count) {
  const standin::dims_t shapes[] = {kX, kF, kB, kY};
  args_t in;
  for (std::size_t i = 0; i < count; ++i) in.push_back(i == p ? k.make(shapes[i]) : single(shapes[i]));
  return in;
}

TEST_F(ConvRobustness, EveryKindAsEachDataInput) {
  const char* names[] = {"X", "F", "B", "dY"};
  for (const input_kind& k : every_input_kind()) {
    for (int backward = 0; backward < 2; ++backward) {
      const std::size_t count = backward ? 4 : 3;
      for (std::size_t p = 0; p < count; ++p) {
        SCOPED_TRACE(std::string(k.name) + " as " + names[p] + (backward ? ", backward" : ", forward"));
        standin::reset();
        // Class, then devices (the others are host arrays), then storage.
        const char* message = k.cls != mxSINGLE_CLASS ? (backward ? m::kClassBackward : m::kClassForward)
                              : k.gpu                  ? (p == 3 ? m::kDevBackward : m::kDevForward)
                              : k.complex              ? msg::kComplexInput
                                                       : "";
        expect_outcome(backward ? 3 : 1, with_kind_at(p, k, count), message);
      }
    }
  }
}

TEST_F(ConvRobustness, EveryKindAsOptionValueAndName) {
  for (const input_kind& k : every_input_kind()) {
    SCOPED_TRACE(k.name);
    for (standin::dims_t dims : {standin::dims_t{1, 1}, standin::dims_t{1, 6}, standin::dims_t{2, 3}}) {
      standin::reset();
      expect_outcome(1, {single(kX), single(kF), single(kB), str("pad"), k.make(dims)}, option_value_message(k));
    }
    if (k.cls == mxCHAR_CLASS) continue;
    standin::reset();
    expect_outcome(3, {single(kX), single(kF), single(kB), single(kY), k.make({1, 6}), num({1})},
                   m::kUnrecognisedOption);
  }
}

struct call_form {
  const char* name;
  int nlhs;
  std::function<args_t()> args;
};

// X and F are read instance by instance and map by map over their first
// five sizes: a size of 0 past the fifth leaves none of those elements.
// dY and B are held to exact shapes by the passes' own checks.
TEST_F(ConvRobustness, EmptyDimensionPastTheFifth) {
  struct refused_call {
    call_form call;
    const char* message;
  };
  const refused_call calls[] = {
      {{"forward, X", 1, [] { return args_t{single({4, 4, 4, 2, 3, 0}), single(kF), single(kB)}; }},
       msg::kNoElementsPastFifth},
      {{"backward, X", 3, [] { return args_t{single({4, 4, 4, 2, 3, 1, 0}), single(kF), single(kB), single(kY)}; }},
       msg::kNoElementsPastFifth},
      {{"forward, F", 1, [] { return args_t{single(kX), single({3, 3, 3, 2, 5, 0}), single(kB)}; }},
       msg::kNoElementsPastFifth},
      {{"backward, F", 3, [] { return args_t{single(kX), single({3, 3, 3, 2, 5, 0}), single(kB), single(kY)}; }},
       msg::kNoElementsPastFifth},
      {{"backward, dY", 3, [] { return args_t{single(kX), single(kF), single(kB), single({2, 2, 2, 5, 3, 0})}; }},
       m::kDySize},
      {{"forward, B", 1, [] { return args_t{single(kX), single(kF), single({1, 5, 0})}; }}, m::kBiasRow},
  };
  for (const refused_call& c : calls) {
    SCOPED_TRACE(c.call.name);
    standin::reset();
    expect_outcome(c.call.nlhs, c.call.args(), c.message);
  }
}

// Sizes past the fifth that are not 0: the passes use the first instance
// block of X (and of F), and the gradients keep the inputs' sizes.
TEST_F(ConvRobustness, SizesPastTheFifthKeepTheirShapes) {
  const standin::dims_t x6 = {4, 4, 4, 2, 3, 2};
  const standin::dims_t f6 = {3, 3, 3, 2, 5, 2};
  const mex_result fwd = call_mex(1, {single(x6), single(f6), single(kB)});
  ASSERT_TRUE(succeeds(fwd));
  EXPECT_EQ(standin::dims_of(fwd.outputs[0]), kY);
  standin::reset();
  const mex_result bwd = call_mex(3, {single(x6), single(f6), single(kB), single(kY)});
  ASSERT_TRUE(succeeds(bwd));
  EXPECT_EQ(standin::dims_of(bwd.outputs[0]), x6);
  EXPECT_EQ(standin::dims_of(bwd.outputs[1]), f6);
  EXPECT_EQ(standin::dims_of(bwd.outputs[2]), kB);
}

// What lies past the first instance block of X is reached by no window,
// so its part of dX is zeros, also where the fully-connected products
// write only the block (found by the fuzz target as the host's marks left
// in dX).
TEST_F(ConvRobustness, GradientPastTheFifthSizeIsZeros) {
  struct shape {
    const char* name;
    standin::dims_t x, f, y;
  };
  const shape shapes[] = {
      {"padded convolution", {4, 4, 4, 2, 3, 2}, {3, 3, 3, 2, 5, 2}, kY},
      {"fully connected", {3, 3, 3, 2, 3, 2}, {3, 3, 3, 2, 5}, {1, 1, 1, 5, 3}},
  };
  const auto ones = [](const standin::dims_t& d) {
    std::size_t n = 1;
    for (std::size_t v : d) n *= v;
    return standin::make_single(d, std::vector<float>(n, 1.0f));
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(s.name);
    standin::reset();
    const mex_result bwd = call_mex(3, {ones(s.x), ones(s.f), ones(kB), ones(s.y)});
    ASSERT_TRUE(succeeds(bwd));
    expect_first_block_then_zeros(contents<float>(bwd.outputs[0]), s.x.back());
  }
}

// No output map: Y and dY are empty however many positions a huge padding
// makes, and the pass must not walk those positions (found by the fuzz
// target as a call that did not end).
TEST_F(ConvRobustness, NoOutputMapsWithAHugePadding) {
  const standin::dims_t f0 = {3, 3, 3, 2, 0};
  const standin::dims_t y0 = {2050, 2050, 2050, 0, 3};
  const mex_result fwd = call_mex(1, {single(kX), single(f0), single({1, 0}), str("pad"), num({1024})});
  ASSERT_TRUE(succeeds(fwd));
  EXPECT_EQ(standin::dims_of(fwd.outputs[0]), y0);
  standin::reset();
  const mex_result bwd = call_mex(3, {single(kX), single(f0), single({1, 0}), single(y0), str("pad"), num({1024})});
  ASSERT_TRUE(succeeds(bwd));
  EXPECT_EQ(standin::dims_of(bwd.outputs[0]), kX);
  EXPECT_EQ(standin::values<float>(bwd.outputs[0]), std::vector<float>(4 * 4 * 4 * 2 * 3, 0.0f));
  EXPECT_EQ(standin::dims_of(bwd.outputs[1]), f0);
  EXPECT_EQ(standin::dims_of(bwd.outputs[2]), (standin::dims_t{1, 0}));
}

const call_form kSucceedingForms[] = {
    {"forward", 1, [] { return args_t{single(kX), single(kF), single(kB), str("pad"), num({1, 0, 0, 1, 1, 1})}; }},
    {"forward, stride", 1, [] { return args_t{single(kX), single(kF), single(kB), str("stride"), num({2, 1, 1})}; }},
    {"backward", 3, [] { return args_t{single(kX), single(kF), single(kB), single(kY)}; }},
    {"backward, fully connected", 3,
     [] { return args_t{single(kX), single({4, 4, 4, 2, 5}), single(kB), single({1, 1, 1, 5, 3})}; }},
};

TEST_F(ConvRobustness, SucceedingCallsLeaveTheirInputsAlone) {
  for (const call_form& f : kSucceedingForms) {
    SCOPED_TRACE(f.name);
    standin::reset();
    expect_outcome(f.nlhs, f.args(), "");
  }
}

TEST_F(ConvRobustness, HostRunningOutOfMemoryAtAnyOfItsCalls) {
  for (const call_form& f : kSucceedingForms) {
    EXPECT_GT(expect_clean_end_at_every_host_failure(f.name, f.nlhs, f.args), 0) << f.name;
  }
}

}  // namespace
}  // namespace torvane_test
