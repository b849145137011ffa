// torvane given every class and storage in every position, arrays that
// hold fewer elements than their first five sizes describe, and a host
// that runs out of memory at any of its calls: a result or one ordinary
// error, the inputs unchanged, nothing left behind.
#include <new>
#include <stdexcept>
#include <string>

#include "gateway/report_failure.h"
#include "pool/mp3d_ex.h"
#include "robustness.h"

namespace torvane_test {
namespace {

using PoolRobustness = HostTest;

struct call_form {
  const char* name;
  int nlhs;
  std::function<args_t()> args;
};

const mxArray* x444() { return standin::make_single({4, 4, 4}); }
const mxArray* dy222() { return standin::make_single({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}); }
const mxArray* ind222() { return standin::make_int32({2, 2, 2}, {1, 3, 9, 11, 33, 35, 41, 43}); }

TEST_F(PoolRobustness, EveryKindAsEachDataInput) {
  for (const input_kind& k : every_input_kind()) {
    SCOPED_TRACE(k.name);
    standin::reset();
    // X: single only; a complex single's data holds only its real parts.
    const char* x_message = !k.real_single() ? (k.cls == mxSINGLE_CLASS ? msg::kComplexInput : msg::kBadForward) : "";
    expect_outcome(2, {k.make({4, 4, 4})}, x_message);

    standin::reset();
    const char* dy_message = k.cls != mxSINGLE_CLASS ? msg::kBadBackward
                             : k.complex             ? msg::kComplexInput
                             : k.gpu                 ? msg::kMixedDevices
                                                     : "";
    expect_outcome(1, {k.make({2, 2, 2}), ind222(), num({4, 4, 4})}, dy_message);

    standin::reset();
    const char* ind_message = k.cls != mxINT32_CLASS ? msg::kBadBackward
                              : k.complex            ? msg::kComplexInput
                              : k.gpu                ? msg::kMixedDevices
                                                     : "";
    expect_outcome(1, {dy222(), k.make({2, 2, 2}), num({4, 4, 4})}, ind_message);
  }
}

TEST_F(PoolRobustness, EveryKindAsSizeArgumentAndOptionValue) {
  for (const input_kind& k : every_input_kind()) {
    SCOPED_TRACE(k.name);
    standin::reset();
    if (k.cls == mxCHAR_CLASS) {
      // A char third input is the first option name of the older form.
      expect_outcome(1, {dy222(), ind222(), k.make({1, 3})}, msg::kImbalanced);
    } else {
      expect_outcome(1, {dy222(), ind222(), k.make({1, 3})}, option_value_message(k));
    }
    for (standin::dims_t dims : {standin::dims_t{1, 1}, standin::dims_t{1, 6}, standin::dims_t{3, 2}}) {
      standin::reset();
      expect_outcome(2, {x444(), str("pad"), k.make(dims)}, option_value_message(k));
    }
  }
}

TEST_F(PoolRobustness, EveryKindButCharAsOptionName) {
  for (const input_kind& k : every_input_kind()) {
    if (k.cls == mxCHAR_CLASS) continue;
    SCOPED_TRACE(k.name);
    standin::reset();
    expect_outcome(2, {x444(), k.make({1, 4}), num({2})}, msg::kUnrecognisedOption);
  }
}

// A size of 0 past the fifth dimension leaves X without the elements its
// first five sizes describe, so no slice of it can be pooled. The backward
// pass reads dY and ind only by their element counts, which agree.
TEST_F(PoolRobustness, EmptyDimensionPastTheFifth) {
  for (bool on_gpu : {false, true}) {
    for (const standin::dims_t& dims : {standin::dims_t{4, 4, 4, 1, 1, 0}, standin::dims_t{4, 4, 4, 2, 3, 2, 0}}) {
      SCOPED_TRACE(testing::PrintToString(dims) + (on_gpu ? " on the GPU" : ""));
      standin::reset();
      const mxArray* x = standin::make_single(dims);
      expect_outcome(2, {on_gpu ? gpu(x) : x}, msg::kNoElementsPastFifth);
    }
    SCOPED_TRACE(on_gpu ? "backward on the GPU" : "backward");
    standin::reset();
    const mxArray* dy = standin::make_single({2, 2, 2, 1, 1, 0});
    const mxArray* ind = standin::make_int32({2, 2, 2, 1, 1, 0});
    const args_t in = on_gpu ? args_t{gpu(dy), gpu(ind), num({4, 4, 4})} : args_t{dy, ind, num({4, 4, 4})};
    const mex_result r = call_mex(1, in);
    ASSERT_TRUE(succeeds(r));
    EXPECT_EQ(standin::dims_of(r.outputs[0]), (standin::dims_t{4, 4, 4}));
    EXPECT_EQ(contents<float>(r.outputs[0]), std::vector<float>(64, 0.0f));
  }
}

// An empty dX can still carry a huge size, from szX or inferred from an
// empty dY with a huge stride (found by the fuzz target: -1 wraps to
// 2^64 - 1); no host keeps such an array.
TEST_F(PoolRobustness, HugeSizesOfAnEmptyDx) {
  const call_form calls[] = {
      {"szX with a 0 and 1e300", 1, [] { return args_t{dy222(), ind222(), num({0, 1e300, 1})}; }},
      {"szX with a 0 and 2^31", 1, [] { return args_t{dy222(), ind222(), num({2147483648.0, 0, 1})}; }},
      {"inferred from an empty dY, stride -1", 1,
       [] {
         return args_t{standin::make_single({1, 2, 0, 0, 5}), standin::make_int32({1, 2, 0, 0, 5}), str("stride"),
                       num({-1})};
       }},
  };
  for (const call_form& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    const args_t in = c.args();
    const int arrays_before = standin::live_arrays();
    expect_outcome(c.nlhs, in, msg::kSizeTooLarge);
    EXPECT_EQ(standin::live_arrays(), arrays_before);  // refused before dX was made
  }
  // Sizes just below the limit are kept.
  standin::reset();
  const mex_result r = call_mex(1, {dy222(), ind222(), num({0, 2147483647.0, 1})});
  ASSERT_TRUE(succeeds(r));
  EXPECT_EQ(standin::dims_of(r.outputs[0]), (standin::dims_t{0, 2147483647}));
}

const call_form kSucceedingForms[] = {
    {"forward on the host", 2, [] { return args_t{x444(), str("pool"), num({3}), str("stride"), num({1})}; }},
    {"forward on the GPU", 2, [] { return args_t{gpu(x444()), str("pad"), num({1, 0, 0, 1, 0, 0})}; }},
    {"backward on the host", 1, [] { return args_t{dy222(), ind222(), num({4, 4, 4}), str("stride"), num({2})}; }},
    {"backward on the GPU", 1, [] { return args_t{gpu(dy222()), gpu(ind222()), num({4, 4, 4, 1, 1})}; }},
    {"backward, dX inferred", 1, [] { return args_t{dy222(), ind222(), str("pool"), num({2})}; }},
};

TEST_F(PoolRobustness, SucceedingCallsLeaveTheirInputsAlone) {
  for (const call_form& f : kSucceedingForms) {
    SCOPED_TRACE(f.name);
    standin::reset();
    expect_outcome(f.nlhs, f.args(), "");
  }
}

TEST_F(PoolRobustness, HostRunningOutOfMemoryAtAnyOfItsCalls) {
  for (const call_form& f : kSucceedingForms) {
    EXPECT_GT(expect_clean_end_at_every_host_failure(f.name, f.nlhs, f.args), 0) << f.name;
  }
}

// The gateway's reporting itself: the module's failures are reported once
// with their text; the host's own errors pass through as they came.
TEST_F(PoolRobustness, ReportingTellsTheModulesFailuresFromTheHosts) {
  const mex_result mine = [] {
    mex_result r;
    try {
      run_and_report([] { throw mp3d_ex("a failure of the module"); });
    } catch (const standin::mex_error& e) {
      r.failed = true;
      r.error = e.text;
    }
    return r;
  }();
  EXPECT_TRUE(fails_with(mine, "a failure of the module"));

  standin::reset();
  try {
    run_and_report([] { throw std::bad_alloc(); });
    ADD_FAILURE() << "no error";
  } catch (const standin::mex_error& e) {
    EXPECT_EQ(e.text, msg::kModuleOutOfMemory);
  }
  EXPECT_EQ(standin::error_reports(), 1);

  // GNU Octave raises its errors as a std::runtime_error of its own type,
  // already prefixed with the function's name: reporting it again would
  // show the prefix twice.
  standin::reset();
  standin::octave_style_errors(true);
  try {
    run_and_report([] { mexErrMsgTxt("torvane: failed to allocate 64 bytes of memory"); });
    ADD_FAILURE() << "no error";
  } catch (const standin::octave_style_error& e) {
    EXPECT_STREQ(e.what(), "torvane: failed to allocate 64 bytes of memory");
  }
  EXPECT_EQ(standin::error_reports(), 1);
}

}  // namespace
}  // namespace torvane_test
