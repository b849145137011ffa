/*
 * Makes one planned mexFunction call, sometimes with a failure injected into the host, and aborts
 * when the call breaks its contract. A snapshot comes first: fingerprints of the inputs, a text of
 * the plan and the host's counters. Failures are armed just before the call and switched off
 * before the results are checked. The leak counts are compared before the plan's own value check
 * runs, since that check may create arrays itself. A broken check ends in fault, which does not
 * return, so later checks can rely on the earlier ones.
 */
#include "fuzz_call.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace fuzz {

namespace {

// The address of a static int marks a slot nobody wrote. No real array can have this address, so a
// slot set to null still counts as written.
mxArray* untouched_slot() {
  static int marker;
  return reinterpret_cast<mxArray*>(&marker);
}

std::string describe(const standin::dims_t& dims) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < dims.size(); ++i) out << (i ? " " : "") << dims[i];
  out << "]";
  return out.str();
}

// Uses host calls that allocate, such as mxArrayToString, so it has to run before failures are
// armed and while the inputs are still alive.
std::string describe(const call_plan& plan) {
  std::ostringstream out;
  out << "nlhs " << plan.nlhs << ", inputs:";
  for (const mxArray* a : plan.inputs) {
    // Letters after the class number mark GPU, complex and sparse storage: a complex gpuArray of
    // size 2 by 3 reads as its class number followed by gc[2 3].
    out << " " << static_cast<int>(standin::class_of(a)) << (standin::is_gpu(a) ? "g" : "")
        << (mxIsComplex(a) ? "c" : "") << (mxIsSparse(a) ? "s" : "") << describe(standin::dims_of(a));
    if (mxIsChar(a)) {
      char* text = mxArrayToString(a);
      out << "'" << text << "'";
      mxFree(text);
    } else if (mxIsDouble(a) && !mxIsSparse(a) && mxGetNumberOfElements(a) <= 8) {
      const auto* v = static_cast<const double*>(mxGetData(a));
      out << "{";
      for (std::size_t i = 0; i < mxGetNumberOfElements(a); ++i) out << (i ? " " : "") << v[i];
      out << "}";
    }
  }
  return out.str();
}

// With TORVANE_FUZZ_STATS set, the outcomes are counted and printed at
// exit, to see how many fuzzed calls reach a pass.
struct outcome_counts {
  long succeeded = 0;
  long failed = 0;
  bool print = std::getenv("TORVANE_FUZZ_STATS") != nullptr;
  ~outcome_counts() {
    if (print) std::fprintf(stderr, "calls: %ld succeeded, %ld failed\n", succeeded, failed);
  }
};
// Being static, it prints from its destructor at a normal exit; a run that ends in fault aborts
// and prints no counts.
outcome_counts outcomes;

}  // namespace

void fault(const std::string& what) {
  std::fprintf(stderr, "\nFAULT: %s\n", what.c_str());
  std::abort();
}

// [5] becomes [5 1], [4 3 1 1] becomes [4 3], and [2 1 3 1] keeps its inner 1 as [2 1 3]. An empty
// list becomes [0 1].
standin::dims_t host_dims(standin::dims_t dims) {
  while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  return dims;
}

void run_and_check(FuzzedDataProvider& in, const call_plan& plan) {
  // How the host behaves this time.
  const bool octave_style = in.ConsumeBool();
  // 0 to 3 inject nothing, 4 makes an array creation fail and 5 an allocation; failing_call is
  // drawn in every case but used only for those two.
  const int injection = in.ConsumeIntegralInRange<int>(0, 5);  // mostly none
  const int failing_call = in.ConsumeIntegralInRange<int>(1, 6);

  std::vector<std::vector<unsigned char>> before;
  for (const mxArray* a : plan.inputs) before.push_back(standin::fingerprint(a));
  const std::string what = describe(plan);
  // With TORVANE_FUZZ_PRINT set, each call is printed before it runs: what
  // an artifact that hangs or crashes calls.
  if (std::getenv("TORVANE_FUZZ_PRINT") != nullptr) std::fprintf(stderr, "call: %s\n", what.c_str());
  const int arrays_before = standin::live_arrays();
  const int reports_before = standin::error_reports();
  // The string conversion above counts as host allocations; the call's own
  // are counted from here.
  if (standin::live_allocations() != 0) fault("allocations left by the harness");

  standin::octave_style_errors(octave_style);
  if (injection == 4) standin::fail_array_creation(failing_call);
  if (injection == 5) standin::fail_allocation(failing_call);

  // There are four slots whatever nlhs is, so that a write past nlhs shows up. The plan's nlhs
  // must therefore lie between 0 and 4.
  mxArray* slots[4] = {untouched_slot(), untouched_slot(), untouched_slot(), untouched_slot()};
  bool failed = false;
  std::string error;
  try {
    mexFunction(plan.nlhs, slots, static_cast<int>(plan.inputs.size()),
                const_cast<const mxArray**>(plan.inputs.data()));
  } catch (const standin::mex_error& e) {
    failed = true;
    error = e.text;
  } catch (const standin::octave_style_error& e) {
    failed = true;
    error = e.what();
  }
  // Both kinds of caught error arrive here as well, so the settings do not carry over into the
  // checks or the next input.
  standin::octave_style_errors(false);
  standin::fail_array_creation(0);
  standin::fail_allocation(0);

  ++(failed ? outcomes.failed : outcomes.succeeded);
  const int reports = standin::error_reports() - reports_before;
  if (failed) {
    if (reports != 1) fault(std::to_string(reports) + " error reports for one failure; " + what);
    if (error.empty()) fault("an error without a message; " + what);
    for (mxArray* slot : slots) {
      if (slot != untouched_slot()) fault("an output slot written by a failed call: " + error + "; " + what);
    }
  } else {
    if (reports != 0) fault("a successful call reported an error; " + what);
    // Only an impossible success is a fault. A valid plan may still fail, because an injected
    // failure or a memory limit can stop it.
    if (!plan.can_succeed) fault("a call that cannot be valid succeeded; " + what);
    const auto n = static_cast<std::size_t>(plan.nlhs);
    if (plan.outputs.size() != n) fault("a successful call with an output count the harness did not plan; " + what);
    for (std::size_t i = 0; i < 4; ++i) {
      if (i >= n) {
        if (slots[i] != untouched_slot()) fault("a slot past nlhs was written; " + what);
        continue;
      }
      mxArray* out = slots[i];
      // The order matters: the marker and null are ruled out before the host is asked about the
      // pointer.
      if (out == untouched_slot() || out == nullptr || !standin::is_alive(out)) {
        fault("output " + std::to_string(i + 1) + " missing; " + what);
      }
      // The caller owns each output separately, so one array in two slots would be released twice.
      for (std::size_t j = 0; j < i; ++j) {
        if (slots[j] == out) fault("two output slots hold one array; " + what);
      }
      for (const mxArray* a : plan.inputs) {
        if (a == out) fault("an input returned as an output; " + what);
      }
      const expected_output& want = plan.outputs[i];
      if (standin::class_of(out) != want.cls || standin::is_gpu(out) != want.gpu || mxIsComplex(out)) {
        fault("output " + std::to_string(i + 1) + " of class " + std::to_string(standin::class_of(out)) +
              (standin::is_gpu(out) ? " on the GPU" : "") + "; " + what);
      }
      if (standin::dims_of(out) != host_dims(want.dims)) {
        fault("output " + std::to_string(i + 1) + " of size " + describe(standin::dims_of(out)) + " instead of " +
              describe(host_dims(want.dims)) + "; " + what);
      }
    }
    // With 5 arrays before and nlhs 2, exactly 7 must be alive now; an 8th is a temporary that was
    // never destroyed, and the message reports 1.
    if (standin::live_arrays() != arrays_before + plan.nlhs) {
      fault(std::to_string(standin::live_arrays() - arrays_before - plan.nlhs) +
            " arrays made and not returned by a successful call; " + what);
    }
  }
  if (standin::live_gpu_handles() != 0) fault("mxGPUArray handles left; " + what);
  if (standin::live_allocations() != 0) fault("host allocations left; " + what);
  for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
    // Liveness comes first, because a destroyed input has no contents left to fingerprint.
    if (!standin::is_alive(plan.inputs[i])) fault("input " + std::to_string(i + 1) + " destroyed; " + what);
    if (standin::fingerprint(plan.inputs[i]) != before[i]) fault("input " + std::to_string(i + 1) + " changed; " + what);
  }
  if (!failed && plan.check_values) {
    plan.check_values(std::vector<mxArray*>(slots, slots + plan.nlhs));
  }
}

}  // namespace fuzz
