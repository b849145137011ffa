// One fuzzed call of mexFunction and everything checked around it.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <functional>
#include <string>
#include <vector>

#include "standin/mex_host.h"

namespace fuzz {

// What one output must be when the call succeeds: class, device and the
// sizes as the host reports them (trailing singleton sizes past the second
// dropped, as with every array).
struct expected_output {
  mxClassID cls;
  bool gpu;
  standin::dims_t dims;
};

struct call_plan {
  int nlhs = 0;
  std::vector<const mxArray*> inputs;
  // False when the arguments cannot make a valid call: success is then a fault.
  bool can_succeed = true;
  // When can_succeed: the outputs a successful call must return.
  std::vector<expected_output> outputs;
  // Further checks of the outputs of a successful call (values).
  std::function<void(const std::vector<mxArray*>&)> check_values;
  // A valid call too large to run in the sanitizers' time limit: not run.
  bool too_slow = false;
};

// Normalised as the host keeps dimensions: at least two, no trailing
// singleton sizes past the second.
standin::dims_t host_dims(standin::dims_t dims);

// Runs the planned call after drawing from in how the host behaves this
// time (errors as MATLAB or as GNU Octave raises them; an array creation or
// an allocation that fails), then checks: exactly one error report and no
// output slot written, or success with every requested slot holding a new
// array of the expected class, device and size and no other array left
// behind; no mxGPUArray handle and no allocation left either way; every
// input alive and unchanged. A broken promise prints what happened and
// aborts, so libFuzzer keeps the input.
void run_and_check(FuzzedDataProvider& in, const call_plan& plan);

[[noreturn]] void fault(const std::string& what);

}  // namespace fuzz
