// How a MEX entry point runs one call: the call either returns normally or
// throws, and every failure of the module is reported once, here, after
// every object of the call has been destroyed.
#pragma once

#include <exception>
#include <string>

#include "array/mex_api.h"

// mexErrMsgTxt never runs inside the try, so its own error cannot be caught
// by it. An error that the host raised from inside one of its calls and
// that is not a std::exception is the host's to handle, and passes through.
template <typename Call>
void run_and_report(Call&& call) {
  std::string failure;
  try {
    call();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  mexErrMsgTxt(failure.c_str());
}
