// Calls the module as a host would, and keeps what came back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/mex_host.h"

namespace torvane_test {

struct mex_result {
  std::vector<mxArray*> outputs;  // the output slots after the call
  bool failed = false;
  std::string error;              // the text given to mexErrMsgTxt
};

// A slot value no call may leave behind unless it wrote the slot.
inline mxArray* untouched_slot() {
  static int marker;
  return reinterpret_cast<mxArray*>(&marker);
}

inline mex_result call_mex(int nlhs, const std::vector<const mxArray*>& inputs) {
  mex_result r;
  r.outputs.assign(static_cast<std::size_t>(nlhs < 1 ? 1 : nlhs), untouched_slot());
  try {
    mexFunction(nlhs, r.outputs.data(), static_cast<int>(inputs.size()),
                const_cast<const mxArray**>(inputs.data()));
  } catch (const standin::mex_error& e) {
    r.failed = true;
    r.error = e.text;
  }
  return r;
}

// Every test starts and ends with an empty stand-in host.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override { standin::reset(); }
};

}  // namespace torvane_test
