// Which call form the gateway recognises from the output and input counts,
// and the class checks of the data inputs.
#include <functional>
#include <string>
#include <vector>

#include "mex_call.h"
#include "messages.h"
#include "reference_pool.h"

namespace torvane_test {
namespace {

using CallForms = HostTest;

// Drives the whole gateway through call_mex and checks which call form it picks from the number of
// outputs and inputs, the classes it accepts for the data inputs, and where the outputs live. Two
// outputs select the forward form and one output the backward form; a backward call without a size
// argument still runs but records a deprecation warning. The recorded warnings are shared state,
// so tests that loop over cases call standin::reset() before building the arrays of the next case.
const mxArray* single_4x4x4() { return standin::make_single({4, 4, 4}); }

// dY and ind of a 1x1x1 output whose window chose the first element.
const mxArray* unit_dy() { return standin::make_single({1, 1, 1}, {1.5f}); }
// Indices are one-based, so 1 is the first element of dX.
const mxArray* unit_ind() { return standin::make_int32({1, 1, 1}, {1}); }

TEST_F(CallForms, NoInputsFailsForEveryOutputCount) {
  for (int nlhs = 0; nlhs <= 3; ++nlhs) {
    SCOPED_TRACE("nlhs " + std::to_string(nlhs));
    standin::reset();
    EXPECT_TRUE(fails_with(call_mex(nlhs, {}), msg::kTooFewInputs));
  }
}

TEST_F(CallForms, OutputCountsOtherThanOneOrTwoAreRefused) {
  // nlhs 0 is a call used as a statement.
  for (int nlhs : {0, 3, 4}) {
    // The single input is valid for a forward call, which leaves the output count as the only
    // reason for the refusal.
    SCOPED_TRACE("nlhs " + std::to_string(nlhs));
    standin::reset();
    EXPECT_TRUE(fails_with(call_mex(nlhs, {single_4x4x4()}), msg::kUnrecognisedForm));
  }
}

TEST_F(CallForms, ForwardRefusesAnyClassButSingle) {
  // The inputs are functions rather than arrays so that each array is created after the reset of
  // its own iteration.
  const std::vector<std::pair<std::string, std::function<const mxArray*()>>> inputs = {
      {"host double", [] { return standin::make_numeric(mxDOUBLE_CLASS, {4, 4, 4}); }},
      {"host int32", [] { return standin::make_int32({4, 4, 4}); }},
      {"gpu double", [] { return gpu(standin::make_numeric(mxDOUBLE_CLASS, {4, 4, 4})); }},
      {"gpu int32", [] { return gpu(standin::make_int32({4, 4, 4})); }},
  };
  for (const auto& [name, make_x] : inputs) {
    SCOPED_TRACE(name);
    standin::reset();
    EXPECT_TRUE(fails_with(call_mex(2, {make_x()}), msg::kBadForward));
  }
}

TEST_F(CallForms, ForwardOutputsLiveOnTheDeviceOfX) {
  for (bool on_gpu : {false, true}) {
    SCOPED_TRACE(on_gpu ? "gpuArray X" : "host X");
    standin::reset();
    const mxArray* x = single_4x4x4();
    const mex_result r = call_mex(2, {on_gpu ? gpu(x) : x});
    ASSERT_TRUE(succeeds(r));
    for (mxArray* out : r.outputs) {
      EXPECT_EQ(standin::is_gpu(out), on_gpu);
      // With the default window 2 and stride 2, each side of 4 gives (4 - 2) / 2 + 1 = 2.
      EXPECT_EQ(standin::dims_of(out), (standin::dims_t{2, 2, 2}));
    }
  }
}

TEST_F(CallForms, BackwardWithOnlyDyReadsNoSecondInput) {
  // A valid ind sits just past nrhs: had it been read, the call would have
  // gone on to the deprecated form and its warning.
  const mex_result r = call_mex(1, {unit_dy(), unit_ind()}, 1);
  EXPECT_TRUE(fails_with(r, msg::kBadBackward));
  EXPECT_TRUE(standin::warnings().empty());
}

// Each row spoils one input and keeps the other valid, so both class checks are exercised
// separately, on the host and on the GPU. The size argument is supplied to keep the calls out of
// the deprecated form.
TEST_F(CallForms, BackwardRefusesWrongClassesOfDyOrInd) {
  struct bad_pair {
    const char* name;
    mxClassID dy;
    mxClassID ind;
  };
  const bad_pair pairs[] = {
      {"double ind", mxSINGLE_CLASS, mxDOUBLE_CLASS},
      {"single ind", mxSINGLE_CLASS, mxSINGLE_CLASS},
      {"int32 dY", mxINT32_CLASS, mxINT32_CLASS},
      {"double dY", mxDOUBLE_CLASS, mxINT32_CLASS},
  };
  for (const bad_pair& p : pairs) {
    for (bool on_gpu : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (on_gpu ? ", gpuArrays" : ", host arrays"));
      standin::reset();
      const mxArray* dy = standin::make_numeric(p.dy, {1, 1, 1});
      const mxArray* ind = standin::make_numeric(p.ind, {1, 1, 1});
      const mex_result r = on_gpu ? call_mex(1, {gpu(dy), gpu(ind), num({2, 2, 2})}) : call_mex(1, {dy, ind, num({2, 2, 2})});
      EXPECT_TRUE(fails_with(r, msg::kBadBackward));
    }
  }
}

TEST_F(CallForms, BackwardWithoutSizeArgumentWarnsThenRuns) {
  struct deprecated_call {
    const char* name;
    std::vector<std::string> option_names;  // each followed by the value 3
    // Must describe the same pooling as option_names, since the expected size of dX is computed
    // from it and not from the options.
    pool_params params;
  };
  // Only the window changes; stride and padding keep the defaults of pool_params, as they do in
  // the call that passes just 'pool'.
  pool_params pool3;
  pool3.pool = {3, 3, 3};
  const deprecated_call calls[] = {
      {"(dY, ind)", {}, pool_params{}},
      {"(dY, ind, 'pool', 3)", {"pool"}, pool3},
  };
  for (const deprecated_call& c : calls) {
    SCOPED_TRACE(c.name);
    standin::reset();
    args_t in = {unit_dy(), unit_ind()};
    for (const std::string& name : c.option_names) {
      in.push_back(str(name));
      in.push_back(num({3}));
    }
    const mex_result r = call_mex(1, in);
    ASSERT_TRUE(succeeds(r));
    // Comparing the whole list demands exactly one warning per call; a warning left over from the
    // previous case would break it.
    EXPECT_EQ(standin::warnings(), std::vector<std::string>{msg::kDeprecatedForm});

    // Without szX the size of dX has to be inferred from the size of dY and the pooling
    // parameters, so it differs between the two cases.
    const sizes5_t dx_sizes = reference_inferred_sizes({1, 1, 1, 1, 1}, c.params);
    EXPECT_EQ(standin::dims_of(r.outputs[0]), matlab_dims(dx_sizes));
    EXPECT_EQ(contents<float>(r.outputs[0]),
              reference_backward(static_cast<std::size_t>(count_of(dx_sizes)), {1.5f}, {1}));
  }
}

TEST_F(CallForms, DeprecationWarningComesBeforeALaterFailure) {
  // The third input is text, so it starts the option list instead of being a size. As it has no
  // value the call fails, and the recorded warning proves that the form was settled before the
  // pairs were counted.
  const mex_result r = call_mex(1, {unit_dy(), unit_ind(), str("pool")});
  EXPECT_TRUE(fails_with(r, msg::kImbalanced));
  EXPECT_EQ(standin::warnings(), std::vector<std::string>{msg::kDeprecatedForm});
}

TEST_F(CallForms, BackwardWithSizeArgumentDoesNotWarn) {
  EXPECT_TRUE(succeeds(call_mex(1, {unit_dy(), unit_ind(), num({2, 2, 2})})));
  EXPECT_TRUE(standin::warnings().empty());
}

}  // namespace
}  // namespace torvane_test
