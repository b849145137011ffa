// The support library keeps process-wide state (the scratch buffers and the
// cuBLAS handle) and the stand-ins keep armed faults: every test starts and
// ends with all of it cleared.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cublas_host_faults.h"
#include "cuda_host_faults.h"
#include "support/static_mem.h"

namespace torvane_test {

class SupportTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  static void clear() {
    hostexec::clear_cuda_faults();
    hostexec::clear_cublas_faults();
    sm_release();
  }
};

template <typename Param>
class SupportTestWithParam : public SupportTest, public ::testing::WithParamInterface<Param> {};

// The message of the Ex that work throws, or a text no message equals.
template <typename Ex, typename Work>
std::string message_of(Work&& work) {
  try {
    work();
  } catch (const Ex& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

}  // namespace torvane_test
