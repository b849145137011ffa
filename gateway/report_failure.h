// How a MEX entry point runs one call: the call either returns normally or
// throws, and every failure of the module is reported once, here, after
// every object of the call has been destroyed.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "array/mex_api.h"

// Text of a failed allocation of the module's own (operator new): fixed,
// so that reporting it allocates nothing.
constexpr const char* kModuleOutOfMemory = "Out of memory: the call needs more memory than is free.";

// True for the exception types the module throws for a failure of its own;
// false for an error that the host raised from inside one of its calls.
bool is_module_failure(const std::exception& e);

// mexErrMsgTxt never runs inside the try, so its own error cannot be caught
// by it. An error that the host raised from inside one of its calls
// (mexErrMsgTxt, or an allocation it could not satisfy) passes through
// unchanged: MATLAB's is no std::exception, GNU Octave's is a
// std::runtime_error of its own, already carrying the function's name.
template <typename Call>
void run_and_report(Call&& call) {
  const char* text = nullptr;
  std::string what;
  try {
    call();
    return;
  } catch (const std::bad_alloc&) {
    text = kModuleOutOfMemory;
  } catch (const std::exception& e) {
    if (!is_module_failure(e)) throw;
    what = e.what();
    text = what.c_str();
  }
  mexErrMsgTxt(text);
}
