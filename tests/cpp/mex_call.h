// Calls the module as a host would, and keeps what came back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "standin/mex_host.h"

namespace torvane_test {

using args_t = std::vector<const mxArray*>;

struct mex_result {
  std::vector<mxArray*> outputs;  // the output slots after the call
  bool failed = false;
  std::string error;              // the text given to mexErrMsgTxt
};

// One row of a table of refused calls: the arguments are built afresh for
// each run, after the host has been reset.
struct failing_call {
  const char* name;
  int nlhs;
  std::function<args_t()> args;
  const char* message;
};

// A slot value no call may leave behind unless it wrote the slot.
inline mxArray* untouched_slot() {
  static int marker;
  return reinterpret_cast<mxArray*>(&marker);
}

// Runs mexFunction with nlhs outputs on the first nrhs of inputs (all of
// them by default), so that a test can also hand over inputs the call must
// not read.
inline mex_result call_mex(int nlhs, const args_t& inputs, int nrhs = -1) {
  mex_result r;
  // A host always passes at least one slot, even for nlhs = 0.
  r.outputs.assign(static_cast<std::size_t>(nlhs < 1 ? 1 : nlhs), untouched_slot());
  try {
    mexFunction(nlhs, r.outputs.data(), nrhs < 0 ? static_cast<int>(inputs.size()) : nrhs,
                const_cast<const mxArray**>(inputs.data()));
  } catch (const standin::mex_error& e) {
    r.failed = true;
    r.error = e.text;
  } catch (const standin::octave_style_error& e) {
    r.failed = true;
    r.error = e.what();
  }
  return r;
}

inline bool slots_untouched(const mex_result& r) {
  for (mxArray* slot : r.outputs) {
    if (slot != untouched_slot()) return false;
  }
  return true;
}

// A failed call: exactly one error report with exactly this text, no
// output slot written, no mxGPUArray handle or host allocation left over.
inline ::testing::AssertionResult fails_with(const mex_result& r, const std::string& message) {
  if (!r.failed) return ::testing::AssertionFailure() << "the call succeeded";
  if (r.error != message) {
    return ::testing::AssertionFailure() << "error text\n  \"" << r.error << "\"\ninstead of\n  \"" << message << "\"";
  }
  if (standin::error_reports() != 1) {
    return ::testing::AssertionFailure() << standin::error_reports() << " error reports";
  }
  if (!slots_untouched(r)) return ::testing::AssertionFailure() << "an output slot was written";
  if (standin::live_gpu_handles() != 0) {
    return ::testing::AssertionFailure() << standin::live_gpu_handles() << " mxGPUArray handles left";
  }
  if (standin::live_allocations() != 0) {
    return ::testing::AssertionFailure() << standin::live_allocations() << " mx allocations left";
  }
  return ::testing::AssertionSuccess();
}

// A successful call: no error report, every requested slot written, no
// mxGPUArray handle or host allocation left over.
inline ::testing::AssertionResult succeeds(const mex_result& r) {
  if (r.failed) return ::testing::AssertionFailure() << "failed with \"" << r.error << "\"";
  if (standin::error_reports() != 0) {
    return ::testing::AssertionFailure() << standin::error_reports() << " error reports";
  }
  for (mxArray* slot : r.outputs) {
    if (slot == untouched_slot() || slot == nullptr) return ::testing::AssertionFailure() << "an output slot is empty";
  }
  if (standin::live_gpu_handles() != 0) {
    return ::testing::AssertionFailure() << standin::live_gpu_handles() << " mxGPUArray handles left";
  }
  if (standin::live_allocations() != 0) {
    return ::testing::AssertionFailure() << standin::live_allocations() << " mx allocations left";
  }
  return ::testing::AssertionSuccess();
}

// Argument builders, named as a MATLAB caller would write them.
inline const mxArray* str(const std::string& text) { return standin::make_char(text); }
inline const mxArray* num(std::initializer_list<double> values) { return standin::make_double(std::vector<double>(values)); }
inline const mxArray* num(const std::vector<double>& values) { return standin::make_double(values); }
inline const mxArray* gpu(const mxArray* host) { return standin::to_gpu(host); }

// The elements of a host array or of a gpuArray, read on the host.
template <typename T>
std::vector<T> contents(const mxArray* pa) {
  return standin::is_gpu(pa) ? standin::values<T>(standin::to_host(pa)) : standin::values<T>(pa);
}

// Every test starts and ends with an empty stand-in host.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override { standin::reset(); }
};

}  // namespace torvane_test
