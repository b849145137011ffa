// The module's entry point: one call of torvane, one pooling operator.
#include <exception>
#include <memory>
#include <string>

#include "array/mex_api.h"
#include "gateway/factory_mp3d.h"

namespace {

// Runs the call; returns normally or throws. Outputs are stored only after
// the pass has returned.
void run_pooling(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  factory_mp3d_homebrew factory;
  std::unique_ptr<maxpool3d> op(factory.parse_and_create(nlhs, plhs, nrhs, prhs));
  if (op->call_type == FPROP) {
    op->fprop();
    plhs[0] = op->Y.get_pa();
    plhs[1] = op->ind.get_pa();
  } else {
    op->bprop();
    plhs[0] = op->dX.get_pa();
  }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Every failure of the module is a std::exception and is reported here,
  // once, after every object of the call has been destroyed: mexErrMsgTxt
  // never runs inside this try, so its own error cannot be caught by it.
  // An error that the host raised from inside one of its calls and that is
  // not a std::exception is the host's to handle, and passes through.
  std::string failure;
  try {
    run_pooling(nlhs, plhs, nrhs, prhs);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  mexErrMsgTxt(failure.c_str());
}
